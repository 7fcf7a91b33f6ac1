// The cleaner of organisers' HTML in Chromium, whose parser builds the tree the page draws (a
// test DOM keeps what the real parser drops), and the instructions screen drawing its sections
// with their links and pictures.
import { resolve } from "node:path";
import { buildSync } from "esbuild";
import { beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { servedBrowser } from "./harness";
import { calls, clean as cleanUp } from "./bare";
import { deskOpener } from "./desk-stage";
import { C, challenge } from "./ogc-stage";

const env = servedBrowser();
const openDesk = deskOpener(env);

const bundle = () =>
  buildSync({
    entryPoints: [resolve(__dirname, "..", "src", "screens", "desk", "richtext.ts")],
    bundle: true,
    format: "iife",
    globalName: "Rich",
    write: false,
    target: "es2020",
  }).outputFiles[0].text;

let page: Page;
beforeAll(async () => {
  page = await (await env.browser.newContext()).newPage();
  await page.setContent("<!doctype html><html><body></body></html>");
  await page.addScriptTag({ content: bundle() });
});

const clean = (html: unknown): Promise<string> => page.evaluate((h) => (window as any).Rich.cleanHtml(h), html);

describe("cleaning in the browser", () => {
  it.each([
    ["a script and a word", "<script>alert(1)</script>word", "word"],
    ["a link inside svg", '<svg><a href="https://x.test">in</a></svg>after', "after"],
    ["markup inside noscript", "<noscript><p>hidden</p></noscript>shown", "shown"],
    ["a template's content", "<template><p>t</p></template>x", "x"],
    ["math with a cell", "<math><mi>m</mi></math>x", "x"],
    ["an iframe document", '<iframe srcdoc="<p>in</p>">fallback</iframe>x', "x"],
    ["a style element", "<style>p{color:red}</style><p>x</p>", "<p>x</p>"],
    ["a title and a textarea", "<title>t</title><textarea><b>a</b></textarea>x", "x"],
    ["a form with fields", '<form action="/x"><input name="a"><button>Go</button><p>in</p></form>y', "y"],
    ["an object and embed", '<object data="x.swf"><embed src="y"></object>z', "z"],
    ["a javascript link", '<a href="javascript:alert(1)">t</a>', "t"],
    ["a hidden scheme", '<a href="java&#x09;script:alert(1)">t</a>', "t"],
    ["a protocol-relative link", '<a href="//evil.test/x">t</a>', "t"],
    ["a data picture", '<img src="data:image/png;base64,AA" alt="x">', ""],
    ["handlers and targets", '<p onclick="x()" class="c" id="i">a</p><a href="https://x.test" target="_blank" onmouseover="y()">b</a>',
      '<p>a</p><a data-href="https://x.test">b</a>'],
    ["a picture keeps its address", '<img src="https://x.test/p.png" alt="P" width="20" onerror="x">', '<img data-src="https://x.test/p.png" alt="P" width="20">'],
    ["an own path", '<a href="/news/1">n</a>', '<a data-href="/news/1">n</a>'],
    ["an address written as a data attribute is checked like one", '<a data-href="javascript:x">t</a><img data-src="https://x.test/q.png">',
      't<img data-src="https://x.test/q.png">'],
    ["a table in a paragraph", "<p>a<table><tr><td>c</td></tr></table>", "<p>a</p><table><tbody><tr><td>c</td></tr></tbody></table>"],
    ["an organiser's paragraph of the cut note's class", '<p>Hello</p><p class="rich-cut">x</p><p>World</p>', "<p>Hello</p><p>x</p><p>World</p>"],
  ])("%s", async (_, html, out) => expect(await clean(html)).toBe(out));

  it("leaves only kept elements and attributes whatever goes in", async () => {
    const stray = await page.evaluate(() => {
      const kept = new Set((window as any).Rich.KEPT_ELEMENTS as string[]);
      const attrs = new Set(["style", "dir", "title", "alt", "width", "height", "start", "reversed", "value", "colspan", "rowspan", "scope", "data-href", "data-src"]);
      const payloads = [
        '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>',
        '<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>',
        '<svg></p><style><a id="</style><img src=1 onerror=alert(1)>">',
        '<a href="&#106;avascript:alert(1)">x</a><img src="jav&#x0A;ascript:x">',
        '<div style="background:url(javascript:x);text-align:left">x</div>',
        '<!--><img src=x onerror=alert(1)>--><p>after</p>',
        '<xmp><img src=x onerror=alert(1)></xmp><plaintext><b>x',
        '<table><td><select><option><img src=x onerror=alert(1)></select></td></table>',
      ];
      const found: string[] = [];
      for (const p of payloads) {
        const t = document.createElement("template");
        t.innerHTML = (window as any).Rich.cleanHtml(p);
        for (const el of t.content.querySelectorAll("*")) {
          if (!kept.has(el.localName)) found.push(`${p}: <${el.localName}>`);
          for (const a of el.attributes) if (!attrs.has(a.name)) found.push(`${p}: ${a.name}`);
          const address = el.getAttribute("data-href") ?? el.getAttribute("data-src");
          if (address !== null && !/^(https?:\/\/|\/(?!\/))/i.test(address)) found.push(`${p}: ${address}`);
        }
      }
      return found;
    });
    expect(stray).toEqual([]);
  });

  // Where the browser's parser builds another tree than a one-pass reading of the tags, the
  // browser's tree is what the page draws, and so what is kept.
  it.each([
    ["a paragraph closed inside bold reopens the bold after it", "<p><b>bold</p>after", "<p><b>bold</b></p><b>after</b>"],
    ["a head element is no element in a body", "<head><p>x</p></head>", "<p>x</p>"],
    ["an unclosed quote ends the tag at the end", '<p title="a>b', ""],
    ["a paragraph breaks out of svg, and the style in it goes", "<svg><p><style><img src=x onerror=alert(1)></style></p></svg>ok", "<p></p>ok"],
    ["an end tag inside a paragraph cannot close the noscript around it", '<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>ok', ""],
  ])("%s", async (_, html, out) => expect(await clean(html)).toBe(out));

  it("keeps at most 64 levels, the innermost content held by the 64th", async () => {
    const out = await clean("<div>".repeat(65) + "deep" + "</div>".repeat(65));
    expect(out).toBe("<div>".repeat(64) + "deep" + "</div>".repeat(64));
  });

  it("cuts a huge message once, however often it is cleaned", async () => {
    const out = await clean(`<div><p>${"y".repeat(300_000)}</p></div>`);
    expect(out.endsWith('</p></div><p class="rich-cut">This message was too long to show in full here.</p>')).toBe(true);
    expect(await clean(out)).toBe(out);
  });

  it("cleans cleaned text to itself", async () => {
    const corpus = [
      '<p>Read <a href="https://x.test/a?b=1&amp;c=2">the rules</a> and <a href="/faq">the FAQ</a>.</p><img src="/p.png" alt="map">',
      "<h3>One</h3><p>a</p><h3>Two</h3><ul><li>x<li>y</ul>",
      "<pre>\n\nindented\n  code</pre><pre><span>\nx</span></pre>",
      "<h1><section><h2>inner</h2></section>tail</h1>",
      "<ul><li>a<section><li>b</li></section></li></ul><dl><dt>t<nav><dd>d</dd></nav></dl>",
      "<div>".repeat(61) + "<table><tr><td>deep cell</td></tr></table>" + "</div>".repeat(61),
      "<div>".repeat(70) + "<ol><li>x</li></ol>" + "</div>".repeat(70),
      "<p><b>bold</p>after<i>x<p>y</i>z",
      "<table><caption>c</caption><colgroup><col></colgroup><thead><tr><th scope=col>h</th></tr></thead><tr><td colspan=2>1</td></tr></table>",
      "a &amp; b &lt; c &gt; d &nbsp; &copy; &#128512; &unknown; & bare",
      '<p style="text-align:centre;margin-left:3em" dir="RTL">s</p><ol start="3" reversed><li value="7">v</li></ol>',
      "<a href=\"https://x.test\">a<a href=\"https://y.test\">b</a></a><a>plain</a>",
      "x".repeat(262_100) + "<b>" + "z".repeat(100) + "</b>",
      "<p>\u{1F600}".repeat(3) + "\u0000\r\nnul and crlf",
      '<p>Hello</p><p class="rich-cut">x</p><p>World</p>',
      '<p>a</p><p class="rich-cut">This message was too long to show in full here.</p>',
    ];
    const failures = await page.evaluate((given) => {
      const cleanHtml = (window as any).Rich.cleanHtml as (h: string) => string;
      // Tag soup from a fixed seed: kept, dropped and unknown tags, stray end tags, text.
      let seed = 7;
      const rnd = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
      const tags = ["p", "b", "i", "div", "span", "a", "img", "h2", "h3", "ul", "ol", "li", "dl", "dt", "dd", "table", "tr", "td", "th",
        "tbody", "caption", "pre", "blockquote", "section", "nav", "article", "font", "script", "style", "svg", "form", "select",
        "option", "textarea", "noscript", "template", "br", "hr", "em", "strong", "q", "code", "figure", "figcaption", "head", "body"];
      const attrs = ['href="https://x.test/?a=1&b=2"', 'href="/own"', 'href="javascript:x"', 'src="/p.png"', 'src="https://x.test/p.png"',
        'alt="a&quot;b"', 'style="text-align:center;color:red"', 'colspan="2"', 'class="rich-cut"', 'title="<t>"', "dir=rtl"];
      const texts = ["word", " ", "\n", "a&amp;b", "<", "&", "1 > 0", "\u00e9", "\n\nx"];
      const soup = () => {
        let s = "";
        for (let n = 0, len = 5 + rnd(40); n < len; n++) {
          const t = tags[rnd(tags.length)];
          const k = rnd(10);
          if (k < 4) s += `<${t}${rnd(3) === 0 ? " " + attrs[rnd(attrs.length)] : ""}>`;
          else if (k < 6) s += `</${t}>`;
          else s += texts[rnd(texts.length)];
        }
        return s;
      };
      const all = [...given];
      for (let n = 0; n < 3000; n++) all.push(soup());
      const bad: string[] = [];
      for (const x of all) {
        const once = cleanHtml(x);
        const twice = cleanHtml(once);
        if (twice !== once) bad.push(`${x.slice(0, 300)}\n  once:  ${once.slice(0, 300)}\n  twice: ${twice.slice(0, 300)}`);
      }
      return bad;
    }, corpus);
    expect(failures).toEqual([]);
  });
});

describe("the instructions screen", () => {
  const instructions = `
    const readChallenge = window.__routes["GET /api/exam/ogc/student/challenges/${C}"];
    window.__routes["GET /api/exam/ogc/student/challenges/${C}"] = (a) => {
      const r = readChallenge(a);
      r.group.instructionsHtml = '<p>Start with <a href="/ogc/guide">the guide</a>.</p>' +
        '<h3>Tools</h3><p>Use <a href="https://tools.example.test/x">the editor</a>.</p><img src="/ogc/map.png" alt="Map">' +
        '<h3>Handing in</h3><p>Send a PDF.</p><img src="https://cdn.example.test/p.png" alt="Poster"><script>bad()</script>';
      return r;
    };
  `;

  it("draws each section with its links and pictures", async () => {
    const s = await openDesk(`#/group-challenges/${C}/instructions`, challenge("null") + instructions);
    const p = s.page;
    await p.waitForSelector("#ogc-sec-tools");
    expect(await p.locator(".ogc-instructions-page h2.h2").allInnerTexts()).toContain("Handing in");
    await p.getByRole("link", { name: "the guide" }).click();
    await p.getByRole("link", { name: "the editor" }).press("Enter");
    expect(await calls(p, "open_brand_site")).toEqual([{ path: "/ogc/guide" }]);
    expect(await calls(p, "open_external")).toEqual([{ url: "https://tools.example.test/x", source: "other" }]);
    await expect.poll(() => p.locator("img[alt=Map]").getAttribute("src")).toBe("data:image/gif;base64,R0lGODlhAQABAAAAACw=");
    await p.getByRole("button", { name: "Show picture: Poster" }).click();
    await expect.poll(() => p.locator("img[alt=Poster]").getAttribute("src")).toBe("data:image/gif;base64,R0lGODlhAQABAAAAACw=");
    expect((await calls(p, "rich_image")).map((a: any) => a.url)).toEqual(["/ogc/map.png", "https://cdn.example.test/p.png"]);
    expect(await p.locator(".ogc-instructions-page script").count()).toBe(0);
    await cleanUp(s);
  });
});
