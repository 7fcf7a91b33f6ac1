// Draws the six brand marks (128 × 128 WebP, kept in the page as data addresses) in Debian's
// Chromium and writes src/looks/brandMarks.ts. Run once; the result is kept in the repository.
import { chromium } from "playwright-core";
import { writeFileSync } from "node:fs";

const brands = [
  ["fonmarra", "F", "#2f6f36"],
  ["brevolt", "B", "#c54708"],
  ["caskene", "C", "#076e67"],
  ["dovrani", "D", "#0a7acb"],
  ["estrelia", "E", "#da0d3b"],
  ["svo", "S", "#2d70e1"],
];

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
const page = await browser.newPage();
const marks = {};
for (const [slug, letter, colour] of brands) {
  marks[slug] = await page.evaluate(
    ([letter, colour]) => {
      const c = document.createElement("canvas");
      c.width = 128;
      c.height = 128;
      const g = c.getContext("2d");
      g.fillStyle = colour;
      g.beginPath();
      g.roundRect(0, 0, 128, 128, 28);
      g.fill();
      g.fillStyle = "#ffffff";
      g.font = "700 72px sans-serif";
      g.textAlign = "center";
      g.textBaseline = "middle";
      g.fillText(letter, 64, 70);
      return c.toDataURL("image/webp", 0.85);
    },
    [letter, colour],
  );
}
await browser.close();
const body = Object.entries(marks)
  .map(([slug, uri]) => `  ${slug}:\n    "${uri}",`)
  .join("\n");
writeFileSync(
  "src/looks/brandMarks.ts",
  `// The brand logos, 128 × 128 WebP pictures as data addresses (made by scripts/make-brand-marks.mjs).\n\nexport const brandMarks: Record<string, string> = {\n${body}\n};\n`,
);
