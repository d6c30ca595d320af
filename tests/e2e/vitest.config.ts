import { defineConfig } from "vitest/config";

// End-to-end tests: headless Chromium against the real binary's serve host.
// They start processes and a browser, so they run one file at a time with
// generous time limits.
export default defineConfig({
  test: {
    root: new URL("../..", import.meta.url).pathname,
    include: ["tests/e2e/**/*.e2e.test.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
