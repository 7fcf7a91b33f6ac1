import { defineConfig } from "vitest/config";

// Browser flows: the built pages in Debian's Chromium, one browser per file, files one at a time.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
