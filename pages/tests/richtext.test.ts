// @vitest-environment jsdom
// The sanitiser needs a faithful DOM: under happy-dom, DOMPurify keeps what it should drop.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { CUT_NOTE, MAX_OUTPUT, cleanHtml, cleanedHtml, htmlToText, sectionSlug, splitSections } from "../src/screens/desk/richtext";
import RichText from "../src/screens/desk/RichText.vue";
import { installFakeShell, removeFakeShell, type FakeShell } from "../src/shell/fake";

describe("cleanHtml", () => {
  it.each([
    ["a script and a word", "<script>alert(1)</script>word", "word"],
    ["a link inside svg", '<svg><a href="https://x.test">in</a></svg>after', "after"],
    ["an other scheme", '<a href="javascript:alert(1)">t</a>', "t"],
    ["a protocol-relative link", '<a href="//evil.test/x">t</a>', "t"],
    ["a hidden scheme", '<a href="java&#x09;script:x">t</a>', "t"],
    ["an http link", '<a href="https://x.test/a" onclick="x()">t</a>', '<a data-href="https://x.test/a">t</a>'],
    ["an own path", '<a href="/news/1" target="_blank">t</a>', '<a data-href="/news/1">t</a>'],
    ["an image elsewhere", '<img src="data:image/png;base64,AA" alt="x">', ""],
    ["an image", '<img src="https://x.test/p.png" alt="P" width="20" onerror="x">', '<img data-src="https://x.test/p.png" alt="P" width="20">'],
    ["an unknown element keeps its text", "<blink>hi</blink>", "hi"],
    ["a form goes with its content", "<form><p>x</p></form>y", "y"],
    ["styles are narrowed", '<p style="text-align: Centre; color: red; margin-left: 12">x</p>', '<p style="text-align:center;margin-left:12px">x</p>'],
    ["a style with nothing kept", '<p style="color:red">x</p>', "<p>x</p>"],
    ["attributes only where they belong", '<td colspan="2" scope="row">a</td>', "a"],
    ["table cells", '<table><tbody><tr><th scope="COL" colspan="2">h</th></tr></tbody></table>', '<table><tbody><tr><th scope="col" colspan="2">h</th></tr></tbody></table>'],
    ["text is escaped", "1 &lt; 2 &amp; 3", "1 &lt; 2 &amp; 3"],
  ])("%s", (_, html, out) => expect(cleanHtml(html)).toBe(out));

  it("a paragraph closed inside bold closes the bold first", () => {
    expect(cleanHtml("<p><b>bold</p>after")).toMatch(/^<p><b>bold<\/b><\/p>/);
  });

  it("answers nothing for what is not text", () => {
    for (const v of [null, 5, "", {}, undefined]) expect(cleanHtml(v)).toBe("");
  });

  it("cuts a huge message and says so", () => {
    const out = cleanHtml("x".repeat(300_000));
    expect(out).toBe("x".repeat(MAX_OUTPUT) + CUT_NOTE);
  });

  // Only the note this cleaner appends, at the very end, says the text was cut: a paragraph of
  // that class written by an organiser is an ordinary paragraph and ends nothing.
  it.each([
    ["in the middle", '<p>Hello</p><p class="rich-cut">x</p><p>World</p>', "<p>Hello</p><p>x</p><p>World</p>"],
    ["at the end", '<p>Hello</p><p class="rich-cut">x</p>', "<p>Hello</p><p>x</p>"],
    ["with the note's own text", `<p>a</p>${CUT_NOTE}<p>b</p>`, "<p>a</p><p>This message was too long to show in full here.</p><p>b</p>"],
  ])("a rich-cut paragraph %s is no cut", (_, html, out) => expect(cleanHtml(html)).toBe(out));

  it("a cut text cleans to itself", () => {
    const once = cleanHtml(`<div><p>${"y".repeat(300_000)}</p></div><p>lost</p>`);
    expect(once.endsWith(`</p></div>${CUT_NOTE}`)).toBe(true);
    expect(cleanHtml(once)).toBe(once);
  });

  it("closes every element it opened even when cut inside them", () => {
    const out = cleanHtml(`<div><p>${"y".repeat(300_000)}</p></div>`);
    expect(out.endsWith(`</p></div>${CUT_NOTE}`)).toBe(true);
  });

  it("keeps at most 64 levels of elements", () => {
    const out = cleanHtml("<div>".repeat(65) + "deep" + "</div>".repeat(65));
    expect(out.match(/<div>/g)!.length).toBe(64);
    expect(out).toContain("deep");
  });
});

describe("plain text and sections", () => {
  it("htmlToText", () => {
    expect(htmlToText("<p>a<br>b&nbsp;&amp;&lt;c&gt;</p>\n\n<i>d</i>")).toBe("a b &<c> d");
  });

  it.each([
    ["<b>Ça va, Élodie?</b>", "ca-va-elodie"],
    ["!!!", "section"],
    ["x".repeat(60), "x".repeat(48)],
  ])("slug of %s", (html, slug) => expect(sectionSlug(html)).toBe(slug));

  it("splits from the first h3 with unique ids", () => {
    const html = "<h2>Top</h2><p>intro</p><h3>Rules</h3><p>one</p><h3>Rules</h3><p>two</p><h2>End</h2>z";
    const { intro, sections } = splitSections(cleanedHtml(html));
    expect(intro?.html).toBe("<h2>Top</h2><p>intro</p>");
    expect(sections.map((s) => [s.id, s.title, s.html.html])).toEqual([
      ["rules", "Rules", "<p>one</p>"],
      ["rules-2", "Rules", "<p>two</p>"],
      ["end", "End", "z"],
    ]);
  });

  it("fewer than two counted headings leave it whole", () => {
    const whole = splitSections(cleanedHtml("<h2>A</h2><h3>B</h3>x"));
    expect([whole.intro?.html, whole.sections]).toEqual(["<h2>A</h2><h3>B</h3>x", []]);
    expect(splitSections(cleanedHtml("  "))).toEqual({ intro: null, sections: [] });
  });
});

describe("RichText", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    shell.handle("rich_image", (a: Record<string, any>) => (a.url.includes("broken") ? Promise.reject("no") : "data:image/png;base64,QUFB"));
    shell.handle("open_brand_site", null);
    shell.handle("open_external", null);
  });
  afterEach(() => removeFakeShell());

  it("fetches own pictures at once and asks before fetching others", async () => {
    const w = mount(RichText, {
      props: { html: '<img src="/p.png" alt="own"><img src="https://cdn.test/q.png" alt="Q"><img src="/broken.png">' },
      attachTo: document.body,
    });
    await flushPromises();
    expect(shell.callsOf("rich_image").map((c) => c.args.url)).toEqual(["/p.png", "/broken.png"]);
    expect(w.find("img[alt=own]").attributes("src")).toBe("data:image/png;base64,QUFB");
    expect(w.find(".rich-nopic").text()).toBe("A picture in this message could not be shown.");
    const ask = w.find(".rich-askpic");
    expect(ask.text()).toBe("Show picture: Q");
    await ask.trigger("click");
    await flushPromises();
    expect(w.find("img[alt=Q]").attributes("src")).toBe("data:image/png;base64,QUFB");
    expect(shell.reports.some((r) => r.scope === "richtext.image" && r.message.includes("/broken.png"))).toBe(true);
    w.unmount();
  });

  it("opens links outside the page, and none from the exam window", async () => {
    const w = mount(RichText, { props: { html: '<a href="/n">own</a> <a href="https://x.test">other</a>' }, attachTo: document.body });
    await flushPromises();
    const links = w.findAll("[role=link]");
    expect(links.map((l) => l.attributes("tabindex"))).toEqual(["0", "0"]);
    await links[0].trigger("click");
    await links[1].trigger("keydown", { key: "Enter" });
    expect(shell.callsOf("open_brand_site")[0].args).toEqual({ path: "/n" });
    expect(shell.callsOf("open_external")[0].args).toEqual({ url: "https://x.test", source: "other" });
    w.unmount();
    removeFakeShell();
    const exam = installFakeShell({ label: "exam" });
    const v = mount(RichText, { props: { html: '<a href="/n">own</a>' }, attachTo: document.body });
    await flushPromises();
    await v.find("[role=link]").trigger("click");
    expect(exam.callsOf("open_brand_site")).toEqual([]);
    expect(exam.reports).toContainEqual({ scope: "richtext.link", message: "refused to open a brand link from the exam window" });
    v.unmount();
  });
});
