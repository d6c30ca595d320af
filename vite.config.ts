import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  // The search model's worker loads its runtime with import(): a module worker.
  worker: { format: "es" },
  test: {
    // A loaded machine can take seconds to settle a component; a time-out is
    // never what a test here means to check.
    testTimeout: 20_000,
    // Logic tests (*.test.ts) run in plain Node; component tests (*.test.tsx)
    // get a DOM. A single file can still opt in with `// @vitest-environment jsdom`.
    projects: [
      {
        extends: true,
        test: {
          name: "logic",
          include: ["src/**/*.test.ts"],
          environment: "node",
        },
      },
      {
        extends: true,
        test: {
          name: "components",
          include: ["src/**/*.test.tsx"],
          environment: "jsdom",
          setupFiles: ["src/testing/domTimeouts.ts"],
        },
      },
    ],
  },
});
