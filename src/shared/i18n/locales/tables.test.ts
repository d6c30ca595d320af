import { describe, expect, it } from "vitest";
import type { Dictionary } from "../dictionary";
import { dictionaries, en, type DictionaryLanguage } from "./index";

type Leaf = { path: string; text: unknown };

// Walks a table in its own key order; arrays and other non-plain values are
// reported as leaves so that the string check catches them.
function leaves(node: unknown, prefix = ""): Leaf[] {
  if (node === null || typeof node !== "object" || Array.isArray(node)) {
    return [{ path: prefix, text: node }];
  }
  return Object.entries(node as Record<string, unknown>).flatMap(([key, value]) =>
    leaves(value, prefix ? `${prefix}.${key}` : key),
  );
}

function lookup(table: Dictionary, path: string): unknown {
  return path.split(".").reduce<unknown>((node, key) => (node as Record<string, unknown>)?.[key], table);
}

function textAt(table: Dictionary, path: string): string {
  const text = lookup(table, path);
  if (typeof text !== "string") throw new Error(`${path} is not a text`);
  return text;
}

function keysAt(table: Dictionary, path: string): string[] {
  return Object.keys(lookup(table, path) as object);
}

// The same pattern the substitution uses: a name inside double braces, with
// optional blanks; single braces are plain text.
const PLACEHOLDER = /\{\{\s*([A-Za-z_][A-Za-z0-9_.]*)\s*\}\}/g;

function placeholders(text: string): string[] {
  return [...text.matchAll(PLACEHOLDER)].map((match) => match[1]).sort();
}

const languages = Object.keys(dictionaries) as DictionaryLanguage[];
const others = languages.filter((language) => language !== "en");
const englishLeaves = leaves(en);
const englishPaths = englishLeaves.map((leaf) => leaf.path);

describe("interface text tables", () => {
  it("offers the seven interface languages in picker order", () => {
    expect(languages).toEqual(["en", "ko", "ja", "zh-CN", "zh-TW", "es", "pt"]);
    expect(dictionaries.en).toBe(en);
  });

  it("has 33 groups and 820 texts, 155 of them with placeholders", () => {
    expect(Object.keys(en)).toHaveLength(33);
    expect(englishLeaves).toHaveLength(820);
    expect(englishLeaves.filter((leaf) => placeholders(String(leaf.text)).length > 0)).toHaveLength(155);
  });

  it("uses camel-case key names at most four levels deep", () => {
    for (const path of englishPaths) {
      const names = path.split(".");
      expect(names.length, path).toBeLessThanOrEqual(4);
      for (const name of names) expect(name, path).toMatch(/^[a-z][A-Za-z0-9]*$/);
    }
  });

  it("uses exactly the known placeholder names", () => {
    const used = new Set(englishLeaves.flatMap((leaf) => placeholders(String(leaf.text))));
    expect([...used].sort()).toEqual(
      [
        "calls", "category", "command", "count", "current", "date", "days", "device", "done",
        "doneSize", "duration", "email", "error", "families", "files", "folders", "free", "from",
        "input", "installed", "item", "language", "limit", "max", "min", "model", "name", "need", "needed",
        "output", "path", "pending", "percent", "problem", "provider", "pulled", "pushed",
        "remaining", "required", "rows", "saved", "seconds", "selected", "share", "shortfall",
        "size", "skipped", "store", "tab", "tag", "target", "templates", "text", "title", "to", "tokens",
        "total", "totalSize", "used", "word",
      ].sort(),
    );
  });

  describe.each(languages)("the %s table", (language) => {
    const table = dictionaries[language];
    const tableLeaves = leaves(table);

    it("holds the English key paths in the English order", () => {
      expect(tableLeaves.map((leaf) => leaf.path)).toEqual(englishPaths);
    });

    it("holds only non-empty strings", () => {
      const bad = tableLeaves.filter((leaf) => typeof leaf.text !== "string" || leaf.text.trim() === "");
      expect(bad).toEqual([]);
    });

    it("holds the same placeholders as English for every key", () => {
      const differing = englishLeaves
        .filter((leaf) => {
          const translated = textAt(table, leaf.path);
          return placeholders(translated).join() !== placeholders(String(leaf.text)).join();
        })
        .map((leaf) => leaf.path);
      expect(differing).toEqual([]);
    });

    it("keeps the product name as it is", () => {
      for (const path of [
        "aiProviders.custom.intro",
        "aiProviders.apiKey.notice.body",
        "sync.setup.intro",
        "onboarding.title",
        "onboarding.explore",
      ]) {
        expect(textAt(table, path), path).toContain("Corvana");
      }
      // Nowhere translated or dropped: every text names it as often as English does.
      const count = (text: string) => text.split("Corvana").length - 1;
      const differing = englishPaths.filter(
        (path) => count(textAt(table, path)) !== count(textAt(en, path)),
      );
      expect(differing).toEqual([]);
    });

    // Views fill these by name, so a translation must keep every occurrence:
    // the provider twice in the key-clearing confirmation, the General page's
    // name once in the consent note.
    it.each([
      ["aiProviders.clearKey.confirmBody", ["provider", "provider"]],
      ["onboarding.consent.note", ["tab"]],
    ])("keeps the placeholders of %s", (path, expected) => {
      expect(placeholders(textAt(table, path))).toEqual(expected);
    });
  });

  it("pairs count texts as One and Other, both taking the count", () => {
    // shareUnderOne ("<1%") merely ends in "One"; a pair needs its Other.
    const pairs = englishPaths
      .filter((path) => path.endsWith("One") && englishPaths.includes(`${path.slice(0, -3)}Other`))
      .map((path) => path.slice(0, -3));
    expect(pairs.sort()).toEqual(
      [
        "backgroundTasks.stalledNote",
        "deepen.added",
        "promptTemplates.tags",
        "promptTemplates.variables",
        "redecompose.appended",
        "redecompose.unfinished",
        "analysisUsage.breakdown.tokens",
        "analysisUsage.breakdown.calls",
        "analysisUsage.recent.shownAll",
        "analysisUsage.clearHistory.cleared",
        "translationSettings.backgroundStatus.pausedByUser",
        "translationSettings.backgroundStatus.waitingRetry",
        "translationSettings.backgroundStatus.failedNote",
        "translationSettings.backgroundStatus.currentBatch",
        "vaultSearch.filtersActive",
      ].sort(),
    );
    expect(englishPaths.filter((path) => path.endsWith("Other")).map((path) => path.slice(0, -5)).sort()).toEqual(
      pairs,
    );
    for (const language of languages) {
      for (const base of pairs) {
        for (const path of [`${base}One`, `${base}Other`]) {
          expect(placeholders(textAt(dictionaries[language], path)), `${language} ${path}`).toContain("count");
        }
      }
    }
  });

  it("pairs texts around an element as Before and After", () => {
    const befores = englishPaths.filter((path) => path.endsWith("Before")).map((path) => path.slice(0, -6));
    const afters = englishPaths.filter((path) => path.endsWith("After")).map((path) => path.slice(0, -5));
    expect(befores.sort()).toEqual(["dangerZone.confirmTypeToConfirm", "personas.confirmDelete"]);
    expect(afters.sort()).toEqual(befores);
    // The bold word sits between the two English parts with a blank on each side.
    expect(en.dangerZone.confirmTypeToConfirmBefore).toMatch(/ $/);
    expect(en.dangerZone.confirmTypeToConfirmAfter).toMatch(/^ /);
  });

  // Groups looked up with a value of the data: "only" groups hold nothing else,
  // the others also hold texts of their own beside the looked-up ones.
  it.each([
    ["backgroundTasks", "also", ["sync", "translate", "decompose"]],
    ["onboarding.tips", "only", ["basket", "persona", "insights", "templates"]],
    [
      "categories",
      "only",
      [
        "subject", "facialFeatures", "hairStyle", "skinMakeup", "attireDetails", "actionPose",
        "environment", "lightingColor", "styleMedium", "custom", "renderStyle", "materialTexture",
        "composition", "typefaceStyle", "colorPalette", "layoutComposition", "iconography",
        "architecturalStyle",
      ],
    ],
    [
      "connectionErrors",
      "also",
      ["network", "auth", "notFound", "modelRetired", "overloaded", "allModelsBusy", "rateLimited", "dailyQuota", "noQuota"],
    ],
    ["visionSetup", "also", ["missingKey", "customNoUrl", "customBadUrl", "customNoModel", "ollamaNoModel", "ollamaTextModel"]],
    ["aiProviders.custom.problems", "only", ["protocol", "invalid", "credentials", "query"]],
    ["aiProviders.modelCards.descriptions", "only", ["moondream", "qwen3b", "minicpm", "qwen7b", "llama"]],
    ["translationSettings.modelCards.descriptions", "only", ["qwen", "gemma", "llama"]],
    ["personas.categoryScope.groups", "only", ["core", "person", "render3d", "typography", "scenery"]],
    ["sync.policy", "only", ["full"]],
  ] as const)("looks up %s by data values (%s)", (path, extent, values) => {
    const keys = keysAt(en, path);
    if (extent === "only") expect([...keys].sort()).toEqual([...values].sort());
    else expect(keys).toEqual(expect.arrayContaining([...values]));
  });

  it("keeps the texts that read the same in every language", () => {
    const fixed = [
      "appearance.cardStyle.minimalTitle",
      "appearance.cardStyle.detailedTitle",
      "dangerZone.title",
      "onboarding.tips.insights.title",
      "backgroundTasks.count",
      "backgroundTasks.detail.progress",
    ];
    for (const language of others) {
      for (const path of fixed) expect(textAt(dictionaries[language], path), `${language} ${path}`).toBe(textAt(en, path));
    }
  });

  it("keeps the persona create and delete dialogs in English except in Korean and Portuguese", () => {
    const personaDialog = [
      "createTitle", "nameLabel", "namePlaceholder", "descriptionLabel", "descriptionPlaceholder",
      "cancelButton", "createButton", "creatingButton", "deleteTitle", "confirmDeleteBefore",
      "confirmDeleteAfter", "deleteButton", "deletingButton",
    ].map((key) => `personas.${key}`);
    for (const language of ["es", "ja", "zh-CN", "zh-TW"] as const) {
      for (const path of personaDialog) expect(textAt(dictionaries[language], path), `${language} ${path}`).toBe(textAt(en, path));
    }
    for (const language of ["ko", "pt"] as const) {
      const untranslated = personaDialog.filter((path) => textAt(dictionaries[language], path) === textAt(en, path));
      expect(untranslated, language).toEqual([]);
    }
  });

  it.each(others)("has a real %s translation", (language) => {
    const table = dictionaries[language];
    expect(table).not.toBe(en);
    // Short technical labels may coincide with English; most texts must not.
    const same = englishPaths.filter((path) => textAt(table, path) === textAt(en, path));
    expect(same.length).toBeLessThan(englishPaths.length / 5);
  });
});
