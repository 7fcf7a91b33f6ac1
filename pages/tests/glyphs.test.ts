// The pages draw every picture themselves (the icon set's SVGs, CSS shapes): a symbol taken
// from a font (an arrow, a tick, an emoji, an icon font's private character) shows as an empty
// box on a machine whose fonts lack it. Text keeps to letters and punctuation, which every
// text font has.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const shipped = ["src", "tool", "viewer", "checkout-gf", "index.html"];

function sources(path: string): string[] {
  if (statSync(path).isFile()) return /\.(vue|ts|js|css|html)$/.test(path) ? [path] : [];
  return readdirSync(path).flatMap((name) => sources(join(path, name)));
}

// Letters (Latin with its accents, for names and the essay keyboards) and punctuation, dashes,
// quotes, bullets, the ellipsis and the minus sign; nothing else.
const NOT_TEXT = /[^\t\n\r\x20-\x7E\u00A0-\u017F\u1E00-\u1EFF\u2010-\u2027\u2030-\u203A\u2212]/gu;

describe("the pages' sources", () => {
  it("take no symbol from a font", () => {
    const found: string[] = [];
    for (const file of shipped.flatMap((p) => sources(join(root, p)))) {
      readFileSync(file, "utf8").split("\n").forEach((line, i) => {
        for (const m of line.matchAll(NOT_TEXT)) {
          found.push(`${relative(root, file)}:${i + 1}: U+${m[0].codePointAt(0)!.toString(16).toUpperCase()} ${m[0]}`);
        }
      });
    }
    expect(found).toEqual([]);
  });
});
