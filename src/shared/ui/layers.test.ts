import { readFileSync } from "node:fs";

import { describe, expect, it } from "vitest";

import { LAYER } from "./layers";

const tokens = readFileSync(`${__dirname}/../../styles/tokens.css`, "utf8");
const shared = readFileSync(`${__dirname}/ui.css`, "utf8");

function level(css: string, pattern: string): number {
  const match = new RegExp(pattern).exec(css);
  if (!match) throw new Error(`no match for ${pattern}`);
  return Number(match[1]);
}

describe("stacking levels", () => {
  // The dialog hands its level to the popups inside it from script, so the
  // numbers in script and in the style sheets must not drift apart.
  it.each([
    ["select", "custom-select-menu"],
    ["dialog", "modal-backdrop"],
    ["scrollbar", "virtual-scrollbar-track"],
    ["toast", "toast-stack"],
  ] as const)("%s: script, token and shared style sheet agree", (name, className) => {
    expect(level(tokens, `--z-${name}:\\s*(\\d+)`)).toBe(LAYER[name]);
    expect(level(shared, `\\.${className}\\s*\\{[^}]*z-index:\\s*(\\d+)`)).toBe(LAYER[name]);
  });

});
