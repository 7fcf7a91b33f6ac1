// Draws the five Grand Final teaser placeholders (small gradient JPEGs with the city's name)
// in Debian's Chromium and writes them to public/gf-teasers/. Run once; the pictures are kept
// in the repository.
import { chromium } from "playwright-core";
import { mkdirSync, writeFileSync } from "node:fs";

const cities = [
  ["barcelona", "Barcelona", "#c2410c", "#7c2d12"],
  ["berlin", "Berlin", "#334155", "#0f172a"],
  ["lisbon", "Lisbon", "#0e7490", "#164e63"],
  ["new-york", "New York", "#1d4ed8", "#1e1b4b"],
  ["orlando", "Orlando", "#15803d", "#14532d"],
];

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
const page = await browser.newPage();
mkdirSync("public/gf-teasers", { recursive: true });
for (const [slug, name, from, to] of cities) {
  const data = await page.evaluate(
    ([name, from, to]) => {
      const c = document.createElement("canvas");
      c.width = 320;
      c.height = 180;
      const g = c.getContext("2d");
      const grad = g.createLinearGradient(0, 0, 320, 180);
      grad.addColorStop(0, from);
      grad.addColorStop(1, to);
      g.fillStyle = grad;
      g.fillRect(0, 0, 320, 180);
      g.fillStyle = "rgba(255,255,255,0.9)";
      g.font = "600 28px sans-serif";
      g.fillText(name, 20, 160);
      return c.toDataURL("image/jpeg", 0.8);
    },
    [name, from, to],
  );
  writeFileSync(`public/gf-teasers/${slug}.jpg`, Buffer.from(data.split(",")[1], "base64"));
}
await browser.close();
