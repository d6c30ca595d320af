import { describe, expect, it } from "vitest";

import { filterScopeKey, isSameView, viewTitle, type AppView } from "./navigation";

const vault: AppView = { name: "all-vault", filter: "all" };
const inbox: AppView = { name: "all-vault", filter: "inbox" };
const personaA: AppView = { name: "persona-detail", personaId: "a" };
const personaB: AppView = { name: "persona-detail", personaId: "b" };
const templates: AppView = { name: "prompt-templates" };
const settings: AppView = { name: "settings" };
const aiSettings: AppView = { name: "settings", target: { category: "ai-providers" } };

/** What the sidebar decides when moving from one view to another. */
function clearsFilter(from: AppView, to: AppView): boolean {
  const a = filterScopeKey(from);
  const b = filterScopeKey(to);
  return a !== null && b !== null && a !== b;
}

describe("filter scope between views", () => {
  it.each([
    ["All Vault to Inbox keeps", vault, inbox, false],
    ["vault to a persona clears", vault, personaA, true],
    ["persona to another persona clears", personaA, personaB, true],
    ["persona to the same persona keeps", personaA, personaA, false],
    ["vault to Templates keeps", vault, templates, false],
    ["Settings back to the vault keeps", settings, vault, false],
  ])("%s", (_label, from, to, expected) => {
    expect(clearsFilter(from, to)).toBe(expected);
  });
});

describe("isSameView", () => {
  it.each([
    [vault, inbox, false],
    [vault, { name: "all-vault", filter: "all" } as AppView, true],
    [personaA, personaB, false],
    [settings, aiSettings, true],
    [templates, { name: "tag-insights" } as AppView, false],
  ])("%j vs %j is %s", (a, b, expected) => {
    expect(isSameView(a, b)).toBe(expected);
  });
});

describe("viewTitle", () => {
  it.each([
    [vault, "All Vault"],
    [inbox, "Inbox"],
    [personaA, "Persona"],
    [templates, "Prompt Templates"],
    [{ name: "tag-insights" } as AppView, "Tag Insights"],
    [aiSettings, "Settings"],
  ])("%j is %s", (view, title) => {
    expect(viewTitle(view)).toBe(title);
  });
});
