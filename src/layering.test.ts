// Keeps the front end's house plan: a feature reaches another feature only
// through that feature's index.ts, shared/ and ipc/ import nothing above
// them, and only the entry point imports the app shell. Tests (and a
// feature's testing/ helpers) may reach into what they set up.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, normalize, relative } from "node:path";

import { describe, expect, it } from "vitest";

const SRC = dirname(new URL(import.meta.url).pathname);

const IMPORT = /(?:\bimport|\bexport)\s+(?:type\s+)?(?:[\w*{}\s,$]*?\s+from\s+)?["']([^"']+)["']|\bimport\(\s*["']([^"']+)["']\s*\)/g;

/** Every import specifier of a source text (static, re-export and dynamic). */
export function importSpecifiers(source: string): string[] {
  const found: string[] = [];
  for (const match of source.matchAll(IMPORT)) found.push(match[1] ?? match[2]!);
  return found;
}

const isTestFile = (path: string) => /\.test\.tsx?$/.test(path) || path.split("/").includes("testing");

/**
 * What breaks the plan in `files` (paths relative to src/, with their text),
 * given `exists` to tell which module paths are files.
 */
export function layeringProblems(files: Map<string, string>, exists: (path: string) => boolean): string[] {
  const problems: string[] = [];
  const resolve = (from: string, specifier: string): string | null => {
    if (!specifier.startsWith(".")) return null;
    const base = normalize(join(dirname(from), specifier));
    for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
      if (exists(candidate)) return candidate;
    }
    return base;
  };
  for (const [path, source] of files) {
    if (isTestFile(path)) continue;
    const [top, feature] = path.split("/");
    for (const specifier of importSpecifiers(source)) {
      const target = resolve(path, specifier);
      if (target === null) continue;
      const [targetTop, targetFeature, ...rest] = target.split("/");
      if (targetTop === "features" && top === "features" && targetFeature !== feature) {
        const throughIndex = rest.length === 1 && /^index\.tsx?$/.test(rest[0]!);
        if (!throughIndex) problems.push(`${path} reaches into features/${targetFeature} past its index: "${specifier}"`);
      }
      if ((top === "shared" || top === "ipc") && (targetTop === "features" || targetTop === "app")) {
        problems.push(`${path} imports up into ${targetTop}/: "${specifier}"`);
      }
      if (targetTop === "app" && top !== "app" && top !== "shared" && top !== "ipc" && path !== "main.tsx") {
        problems.push(`${path} imports the app shell: "${specifier}"`);
      }
    }
  }
  return problems;
}

function sourceTree(): Map<string, string> {
  const files = new Map<string, string>();
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (/\.tsx?$/.test(name)) files.set(relative(SRC, full), readFileSync(full, "utf8"));
    }
  };
  walk(SRC);
  return files;
}

describe("front-end layering", () => {
  it("holds for every source file", () => {
    const problems = layeringProblems(sourceTree(), (path) => existsSync(join(SRC, path)) && statSync(join(SRC, path)).isFile());
    expect(problems).toEqual([]);
  });

  it("every feature that another feature uses has an index", () => {
    const features = readdirSync(join(SRC, "features")).filter((name) => statSync(join(SRC, "features", name)).isDirectory());
    const used = new Set<string>();
    for (const [path, source] of sourceTree()) {
      if (!path.startsWith("features/") || isTestFile(path)) continue;
      for (const specifier of importSpecifiers(source)) {
        const target = normalize(join(dirname(path), specifier)).split("/");
        if (target[0] === "features" && target[1] !== path.split("/")[1]) used.add(target[1]!);
      }
    }
    for (const feature of features.filter((name) => used.has(name))) {
      expect(existsSync(join(SRC, "features", feature, "index.ts")), feature).toBe(true);
    }
  });

  it.each([
    ["a feature into another's file", "features/library/a.ts", 'import { x } from "../analysis/categories";', 1],
    ["a feature through another's index", "features/library/a.ts", 'import { x } from "../analysis";', 0],
    ["a feature within itself", "features/library/a/b.ts", 'import { x } from "../c/d";', 0],
    ["a re-export past an index", "features/sync/a.ts", 'export { x } from "../preferences/settingsStore";', 1],
    ["a lazy import past an index", "features/sync/a.ts", 'const m = import("../library/gallery/Card");', 1],
    ["shared up into a feature", "shared/ui/a.ts", 'import type { T } from "../../features/analysis";', 1],
    ["ipc up into the app", "ipc/a.ts", 'import { x } from "../app/TitleBar";', 1],
    ["a feature into the app", "features/usage/a.tsx", 'import { TitleBar } from "../../app/TitleBar";', 1],
    ["a test into another's file", "features/library/a.test.ts", 'import { x } from "../analysis/categories";', 0],
    ["a package", "features/library/a.ts", 'import { useQuery } from "@tanstack/react-query";', 0],
  ])("%s", (_name, path, source, count) => {
    const files = new Map([[path, source]]);
    const existing = new Set(["features/analysis/index.ts", "features/analysis/categories.ts", "app/TitleBar.tsx"]);
    expect(layeringProblems(files, (candidate) => existing.has(candidate))).toHaveLength(count);
  });
});
