// HTML written by organisers (exam rules, messages, report values, announcements) made safe to
// draw. DOMPurify does the sanitising against a fixed list of elements and attributes; what it
// leaves is then written out again here so that depth, size and addresses follow our own rules:
// addresses become data attributes the component acts on, and the output has a hard cap.
//
// Cleaning is idempotent: cleaned text cleans to itself. The browser's parser decides the tree
// (what the page will draw), and the writer leaves out the few nestings that the parser would
// rebuild differently when the written text is parsed again (a heading directly in a heading, a
// list item in a list item, a table cut by the depth limit), so a second pass changes nothing.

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
const HEADINGS = new Set(["h1", "h2", "h3", "h4", "h5", "h6"]);
// Kept elements the parser counts as "special": a list item's start tag stops looking for an
// open list item at them (div and p excepted).
const SPECIAL = new Set([
  "blockquote", "br", "caption", "dd", "dl", "dt", "figcaption", "figure", "h1", "h2", "h3", "h4",
  "h5", "h6", "hr", "img", "li", "ol", "pre", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul",
]);
const TABLE_PARTS = new Set(["table", "caption", "thead", "tbody", "tfoot", "tr", "td", "th"]);
// A table needs room for its body, row and cell under the depth limit.
const TABLE_LEVELS = 4;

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

function cleanAttribute(tag: string, given: string, value: string): [string, string] | null {
  // Cleaned text carries its addresses as data attributes; they are read like the originals so
  // that cleaning cleaned text keeps its links and pictures.
  const name = tag === "a" && given === "data-href" ? "href" : tag === "img" && given === "data-src" ? "src" : given;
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
      if (c && !cleaned.some(([n]) => n === c[0])) cleaned.push(c);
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
  /** The elements written and still open, innermost last. */
  private open: string[] = [];
  /** Table parts are left out below a table that was (so the parser cannot move their text). */
  private flatTables = 0;
  private afterPre = false;

  put(piece: string): boolean {
    if (this.cut) return false;
    if (this.out.length + piece.length > MAX_OUTPUT) {
      this.cut = true;
      return false;
    }
    this.out += piece;
    this.afterPre = false;
    return true;
  }

  text(given: string): void {
    if (this.cut || given === "") return;
    // The parser drops one line break right after <pre>; a text that starts with one gets it back.
    const raw = this.afterPre && given.startsWith("\n") ? "\n" + given : given;
    this.afterPre = false;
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

  /** Whether the parser, reading the written text again, would close an open element at this
   * start tag and so build another tree. */
  private reparented(tag: string): boolean {
    const open = this.open;
    if (HEADINGS.has(tag)) return HEADINGS.has(open[open.length - 1] ?? "");
    if (tag === "li" || tag === "dd" || tag === "dt") {
      for (let i = open.length - 1; i >= 0; i--) {
        const o = open[i];
        if (tag === "li" ? o === "li" : o === "dd" || o === "dt") return true;
        if (SPECIAL.has(o)) return false;
      }
    }
    return false;
  }

  node(node: Node, depth: number): void {
    if (node.nodeType === 3) {
      this.text(node.nodeValue ?? "");
      return;
    }
    if (node.nodeType !== 1) return;
    const el = node as Element;
    const tag = el.tagName.toLowerCase();
    if (tag === "table" && (this.flatTables > 0 || depth > MAX_DEPTH - TABLE_LEVELS)) {
      this.flatTables++;
      this.children(el, depth);
      this.flatTables--;
      return;
    }
    // An element past the depth limit, a link without a usable address, or one the parser would
    // move elsewhere keeps only its content.
    if (
      depth >= MAX_DEPTH ||
      (tag === "a" && !el.hasAttribute("data-href")) ||
      (this.flatTables > 0 && TABLE_PARTS.has(tag)) ||
      this.reparented(tag)
    ) {
      this.children(el, depth);
      return;
    }
    if (tag === "img" && !el.hasAttribute("data-src")) return;
    let open = `<${tag}`;
    for (const attr of [...el.attributes]) open += ` ${attr.name}="${escapeAttr(attr.value)}"`;
    open += ">";
    if (!this.put(open)) return;
    if (NO_END_TAG.has(tag)) return;
    this.afterPre = tag === "pre";
    this.open.push(tag);
    this.children(el, depth + 1);
    this.open.pop();
    this.afterPre = false;
    // The end tag is always written, even after a cut, so that every element is closed.
    this.out += `</${tag}>`;
  }
}

/** The organiser's HTML with only the kept elements and attributes; "" for anything but text. */
export function cleanHtml(html: unknown): string {
  if (typeof html !== "string" || html === "") return "";
  // A text this cleaner cut ends with its note, exactly as written; cleaned again, the rest is
  // cleaned and the note put back. Nothing else in the text ends it: the class is not kept, so
  // a paragraph of the note's class written by an organiser is drawn as a plain paragraph.
  const wasCut = html.endsWith(CUT_NOTE);
  const body = wasCut ? html.slice(0, html.length - CUT_NOTE.length) : html;
  const w = new Writer();
  if (body !== "") {
    // Parsed as the body of a standards-mode document, the way the page that draws it parses it.
    const fragment = sanitizer().sanitize(`<!doctype html><body>${body}`, PURIFY_OPTIONS);
    if (fragment) w.children(fragment, 0);
  }
  return w.cut || wasCut ? w.out + CUT_NOTE : w.out;
}

const made = Symbol("cleaned");

/** HTML that has been through `cleanHtml`. Only this module makes one, so a component handed one
 * can draw it without cleaning it a second time. */
export class CleanedHtml {
  readonly html: string;
  constructor(token: symbol, html: string) {
    if (token !== made) throw new Error("CleanedHtml is made by cleanedHtml only");
    this.html = html;
  }
}

/** The organiser's HTML cleaned once, in the form `RichText` draws as it is. */
export function cleanedHtml(html: unknown): CleanedHtml {
  return new CleanedHtml(made, cleanHtml(html));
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
  html: CleanedHtml;
}

/** Splits cleaned instructions at their headings, from the first h3 on. The pieces are cut at
 * whole tags of the cleaned text, so each is drawn as it is. */
export function splitSections(cleaned: CleanedHtml): { intro: CleanedHtml | null; sections: Section[] } {
  const html = cleaned.html;
  const piece = (text: string) => new CleanedHtml(made, text);
  const headings = [...html.matchAll(/<(h[23])(?:\s[^>]*)?>([\s\S]*?)<\/\1>/g)];
  const firstH3 = headings.findIndex((m) => m[1] === "h3");
  const counted = firstH3 < 0 ? [] : headings.slice(firstH3);
  if (counted.length < 2) {
    const whole = html.trim();
    return { intro: whole === "" ? null : cleaned, sections: [] };
  }
  const intro = html.slice(0, counted[0].index).trim();
  const seen = new Map<string, number>();
  const sections = counted.map((m, i) => {
    const start = m.index! + m[0].length;
    const end = i + 1 < counted.length ? counted[i + 1].index! : html.length;
    const base = sectionSlug(m[2]);
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    return { id: n === 1 ? base : `${base}-${n}`, title: htmlToText(m[2]), html: piece(html.slice(start, end).trim()) };
  });
  return { intro: intro === "" ? null : piece(intro), sections };
}
