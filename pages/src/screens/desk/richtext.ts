// HTML written by organisers (exam rules, messages, report values, announcements) made safe to
// draw. DOMPurify does the sanitising against a fixed list of elements and attributes; what it
// leaves is then written out again here so that depth, size and addresses follow our own rules:
// addresses become data attributes the component acts on, and the output has a hard cap.

import DOMPurify, { type Config } from "dompurify";

export const KEPT_ELEMENTS = [
  "p", "br", "hr", "div", "span", "strong", "b", "em", "i", "u", "s", "strike", "del", "ins", "mark",
  "small", "sub", "sup", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "dl", "dt", "dd",
  "blockquote", "pre", "code", "kbd", "samp", "var", "abbr", "cite", "q", "a", "img", "figure",
  "figcaption", "table", "caption", "thead", "tbody", "tfoot", "tr", "th", "td",
];

/** Elements that disappear together with everything inside them. */
export const DROPPED_ELEMENTS = [
  "script", "style", "iframe", "object", "embed", "applet", "template", "noscript", "noembed",
  "noframes", "xmp", "plaintext", "title", "textarea", "head", "meta", "link", "base", "form", "input",
  "select", "option", "optgroup", "datalist", "button", "svg", "math", "canvas", "audio", "video",
  "source", "track", "frame", "frameset", "dialog", "marquee", "portal",
];

const NO_END_TAG = new Set(["br", "hr", "img"]);

const ATTRIBUTES_OF: Record<string, readonly string[]> = {
  a: ["href", "title"],
  img: ["src", "alt", "width", "height"],
  ol: ["start", "reversed"],
  li: ["value"],
  td: ["colspan", "rowspan"],
  th: ["colspan", "rowspan", "scope"],
  abbr: ["title"],
};

export const MAX_DEPTH = 64;
export const MAX_OUTPUT = 262_144;
export const CUT_NOTE = '<p class="rich-cut">This message was too long to show in full here.</p>';

const ALIGN = new Set(["left", "right", "center", "centre", "justify", "start", "end"]);
const DIGITS = /^\d{1,4}$/;
// Control characters, blanks and the invisible characters that could hide a scheme.
const HIDDEN = /[\u0000-\u0020\u007f-\u009f\u00a0\u200b-\u200f\u2028\u2029\u202f\ufeff\s]/g;

function cleanStyle(value: string): string | null {
  const kept: string[] = [];
  for (const part of value.split(";")) {
    const colon = part.indexOf(":");
    if (colon < 0) continue;
    const name = part.slice(0, colon).trim().toLowerCase();
    const v = part.slice(colon + 1).trim().toLowerCase();
    if (name === "text-align" && ALIGN.has(v)) {
      kept.push(`text-align:${v === "centre" ? "center" : v}`);
    } else if (name === "margin-left") {
      const m = /^(\d{1,4})(px|pt|em|rem|%)?$/.exec(v);
      if (m) kept.push(`margin-left:${m[1]}${m[2] ?? "px"}`);
    }
  }
  return kept.length > 0 ? kept.join(";") : null;
}

/** An address the pages may act on: http(s) or the olympiad's own path; else null. */
export function usableAddress(value: string): string | null {
  const v = value.replace(HIDDEN, "");
  if (v === "") return null;
  if (/^https?:\/\//i.test(v)) return v;
  if (v.startsWith("/") && !v.startsWith("//")) return v;
  return null;
}

function cleanAttribute(tag: string, name: string, value: string): [string, string] | null {
  switch (name) {
    case "style": {
      const s = cleanStyle(value);
      return s === null ? null : ["style", s];
    }
    case "dir": {
      const d = value.trim().toLowerCase();
      return d === "ltr" || d === "rtl" || d === "auto" ? ["dir", d] : null;
    }
  }
  if (!(ATTRIBUTES_OF[tag] ?? []).includes(name)) return null;
  switch (name) {
    case "href":
    case "src": {
      const address = usableAddress(value);
      return address === null ? null : [`data-${name}`, address];
    }
    case "alt":
    case "title":
      return [name, value];
    case "scope": {
      const s = value.trim().toLowerCase();
      return ["row", "col", "rowgroup", "colgroup"].includes(s) ? ["scope", s] : null;
    }
    case "reversed":
      return ["reversed", "reversed"];
    default:
      return DIGITS.test(value.trim()) ? [name, value.trim()] : null;
  }
}

let purifier: ReturnType<typeof DOMPurify> | null = null;

function sanitizer(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  const p = DOMPurify(window);
  // Every attribute is replaced by its cleaned form before DOMPurify's own checks run; the
  // first occurrence of a name wins (the HTML parser already keeps only the first).
  p.addHook("beforeSanitizeAttributes", (node) => {
    if (!(node instanceof window.Element)) return;
    const tag = node.tagName.toLowerCase();
    const cleaned: [string, string][] = [];
    for (const attr of [...node.attributes]) {
      const c = cleanAttribute(tag, attr.name.toLowerCase(), attr.value);
      if (c) cleaned.push(c);
    }
    for (const attr of [...node.attributes]) node.removeAttribute(attr.name);
    for (const [name, value] of cleaned) node.setAttribute(name, value);
  });
  purifier = p;
  return p;
}

const PURIFY_OPTIONS: Config & { RETURN_DOM_FRAGMENT: true } = {
  ALLOWED_TAGS: KEPT_ELEMENTS,
  ALLOWED_ATTR: [
    "style", "dir", "title", "alt", "width", "height", "start", "reversed", "value", "colspan",
    "rowspan", "scope", "data-href", "data-src",
  ],
  FORBID_CONTENTS: DROPPED_ELEMENTS,
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOW_UNKNOWN_PROTOCOLS: true,
  KEEP_CONTENT: true,
  RETURN_DOM_FRAGMENT: true,
};

function escapeText(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

function escapeAttr(text: string): string {
  return escapeText(text).replace(/"/g, "&quot;");
}

/** Writes the sanitised tree out with the depth and size limits. */
class Writer {
  out = "";
  cut = false;

  put(piece: string): boolean {
    if (this.cut) return false;
    if (this.out.length + piece.length > MAX_OUTPUT) {
      this.cut = true;
      return false;
    }
    this.out += piece;
    return true;
  }

  text(raw: string): void {
    if (this.cut) return;
    const escaped = escapeText(raw);
    if (this.out.length + escaped.length <= MAX_OUTPUT) {
      this.out += escaped;
      return;
    }
    // Cut the raw text so that its escaped form fits, never inside a surrogate pair.
    let room = MAX_OUTPUT - this.out.length;
    let end = 0;
    while (end < raw.length) {
      const piece = escapeText(raw[end]);
      if (piece.length > room) break;
      room -= piece.length;
      end++;
    }
    if (end > 0 && /[\ud800-\udbff]/.test(raw[end - 1])) end--;
    this.out += escapeText(raw.slice(0, end));
    this.cut = true;
  }

  children(node: Node, depth: number): void {
    for (const child of [...node.childNodes]) {
      if (this.cut) return;
      this.node(child, depth);
    }
  }

  node(node: Node, depth: number): void {
    if (node.nodeType === 3) {
      this.text(node.nodeValue ?? "");
      return;
    }
    if (node.nodeType !== 1) return;
    const el = node as Element;
    const tag = el.tagName.toLowerCase();
    // An element past the depth limit, or a link without a usable address, keeps only its content.
    if (depth >= MAX_DEPTH || (tag === "a" && !el.hasAttribute("data-href"))) {
      this.children(el, depth);
      return;
    }
    if (tag === "img" && !el.hasAttribute("data-src")) return;
    let open = `<${tag}`;
    for (const attr of [...el.attributes]) open += ` ${attr.name}="${escapeAttr(attr.value)}"`;
    open += ">";
    if (!this.put(open)) return;
    if (NO_END_TAG.has(tag)) return;
    this.children(el, depth + 1);
    // The end tag is always written, even after a cut, so that every element is closed.
    this.out += `</${tag}>`;
  }
}

/** The organiser's HTML with only the kept elements and attributes; "" for anything but text. */
export function cleanHtml(html: unknown): string {
  if (typeof html !== "string" || html === "") return "";
  const fragment = sanitizer().sanitize(html, PURIFY_OPTIONS);
  if (!fragment) return "";
  const w = new Writer();
  w.children(fragment, 0);
  return w.cut ? w.out + CUT_NOTE : w.out;
}

/** The text of some HTML on one line. */
export function htmlToText(html: unknown): string {
  if (typeof html !== "string") return "";
  return html
    .replace(/<[^>]*>/g, " ")
    .replace(/&nbsp;/g, " ")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, "&")
    .replace(/\s+/g, " ")
    .trim();
}

export function sectionSlug(html: unknown): string {
  const slug = htmlToText(html)
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 48);
  return slug === "" ? "section" : slug;
}

export interface Section {
  id: string;
  title: string;
  html: string;
}

/** Splits cleaned instructions at their headings, from the first h3 on. */
export function splitSections(html: string): { intro: string | null; sections: Section[] } {
  const headings = [...html.matchAll(/<(h[23])(?:\s[^>]*)?>([\s\S]*?)<\/\1>/g)];
  const firstH3 = headings.findIndex((m) => m[1] === "h3");
  const counted = firstH3 < 0 ? [] : headings.slice(firstH3);
  if (counted.length < 2) {
    const whole = html.trim();
    return { intro: whole === "" ? null : html, sections: [] };
  }
  const intro = html.slice(0, counted[0].index).trim();
  const seen = new Map<string, number>();
  const sections = counted.map((m, i) => {
    const start = m.index! + m[0].length;
    const end = i + 1 < counted.length ? counted[i + 1].index! : html.length;
    const base = sectionSlug(m[2]);
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    return { id: n === 1 ? base : `${base}-${n}`, title: htmlToText(m[2]), html: html.slice(start, end).trim() };
  });
  return { intro: intro === "" ? null : intro, sections };
}
