import { defineConfig } from "vitest/config";

// End-to-end tests: headless Chromium against the real binary's serve host,
// and the real window program driven by WebKit's WebDriver. Each file starts
// its own host and browser, so files run side by side (a few at a time: each
// holds a browser) with generous time limits.
export default defineConfig({
  test: {
    root: new URL("../..", import.meta.url).pathname,
    include: ["tests/e2e/**/*.e2e.test.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // A page in a loaded machine may take seconds to show what a poll waits for.
    expect: { poll: { timeout: 15_000, interval: 100 } },
    fileParallelism: true,
    maxWorkers: 3,
  },
});
