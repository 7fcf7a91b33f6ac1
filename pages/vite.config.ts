/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import vue from "@vitejs/plugin-vue";
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { homedir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = dirname(fileURLToPath(import.meta.url));
const pdfjs = join(root, "node_modules", "pdfjs-dist");

/**
 * The files that reach the build as they are, without the bundler: the three standalone pages
 * and the PDF renderer with its standard fonts. Key = path in the build, value = source file.
 */
function verbatimFiles(): Map<string, string> {
  const files = new Map<string, string>();
  for (const page of ["checkout-gf", "tool", "viewer"]) {
    for (const ext of ["html", "js", "css"]) {
      files.set(`${page}.${ext}`, join(root, page, `${page}.${ext}`));
    }
  }
  files.set("vendor/pdfjs/pdf.min.mjs", join(pdfjs, "legacy", "build", "pdf.min.mjs"));
  files.set("vendor/pdfjs/pdf.worker.min.mjs", join(pdfjs, "legacy", "build", "pdf.worker.min.mjs"));
  files.set("vendor/pdfjs/LICENSE", join(pdfjs, "LICENSE"));
  const fonts = join(pdfjs, "standard_fonts");
  for (const name of readdirSync(fonts)) {
    files.set(`vendor/pdfjs/standard_fonts/${name}`, join(fonts, name));
  }
  return files;
}

const contentTypes: Record<string, string> = {
  html: "text/html; charset=utf-8",
  js: "text/javascript; charset=utf-8",
  mjs: "text/javascript; charset=utf-8",
  css: "text/css; charset=utf-8",
};

function verbatim(): Plugin {
  return {
    name: "corvantis-verbatim",
    generateBundle() {
      for (const [fileName, source] of verbatimFiles()) {
        if (!existsSync(source)) this.error(`missing ${source} for ${fileName}`);
        this.emitFile({ type: "asset", fileName, source: readFileSync(source) });
      }
    },
    configureServer(server) {
      const files = verbatimFiles();
      server.middlewares.use((req, res, next) => {
        const path = decodeURIComponent((req.url ?? "").split("?")[0]).replace(/^\//, "");
        const source = files.get(path);
        if (!source) return next();
        const ext = path.split(".").pop() ?? "";
        res.setHeader("Content-Type", contentTypes[ext] ?? "application/octet-stream");
        res.end(readFileSync(source));
      });
    },
  };
}

/**
 * The About screen's FFmpeg notice, as `virtual:ffmpeg-notice`: the one that
 * tools/desktop/build-ffmpeg.sh generated from the sidecar build it made, read from its cache
 * ($CORVANTIS_FFMPEG_DIR, else the "current" build). Without a sidecar build the pages say so
 * instead of describing a build that was not made.
 */
function ffmpegNotice(): Plugin {
  const id = "virtual:ffmpeg-notice";
  const resolved = "\0" + id;
  const noticeFile = () => {
    const cache = process.env.XDG_CACHE_HOME || join(homedir(), ".cache");
    const dir = process.env.CORVANTIS_FFMPEG_DIR || join(cache, "corvantis", "ffmpeg", "current");
    return join(dir, "notice.md");
  };
  return {
    name: "corvantis-ffmpeg-notice",
    resolveId(source) {
      return source === id ? resolved : undefined;
    },
    load(loaded) {
      if (loaded !== resolved) return undefined;
      const file = noticeFile();
      let text =
        "# FFmpeg notice\n\nThese pages were built without a sidecar build (tools/desktop/build-ffmpeg.sh makes it), " +
        "so they hold no notice of one.\n";
      if (existsSync(file)) {
        this.addWatchFile(file);
        // The generator's revision marker is not part of the text.
        text = readFileSync(file, "utf8").replace(/^<!--[^\n]*-->\n/, "");
      }
      return `export default ${JSON.stringify(text)};`;
    },
  };
}

export default defineConfig({
  plugins: [vue(), verbatim(), ffmpegNotice()],
  base: "/",
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    target: "es2022",
    rollupOptions: {
      input: resolve(root, "index.html"),
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["tests/**/*.test.ts"],
    restoreMocks: true,
  },
});
