import { describe, expect, it } from "vitest";
import {
  localTranslationToggleState,
  looksLikeVisionModel,
  splitTranslationModels,
} from "./translationModels";

describe("looksLikeVisionModel", () => {
  it.each([
    [{ name: "llama3.2-vision:11b" }, true],
    [{ name: "qwen2.5vl:7b" }, true],
    [{ name: "qwen2.5-vl" }, true],
    [{ name: "MiniCPM-V:8b" }, true],
    [{ name: "moondream" }, true],
    [{ name: "llava:13b" }, true],
    [{ name: "custom", family: "mllama" }, true],
    [{ name: "custom", families: ["llama", "clip"] }, true],
    [{ name: "custom", family: "qwen2vl" }, true],
    [{ name: "qwen2.5:3b", family: "qwen2" }, false],
    [{ name: "vlasov-text:1b" }, false],
    [{ name: "gemma2:2b" }, false],
  ])("%j -> %s", (model, expected) => {
    expect(looksLikeVisionModel(model)).toBe(expected);
  });
});

describe("splitTranslationModels", () => {
  it("keeps the order and adds a set model that is not installed", () => {
    const split = splitTranslationModels(
      [{ name: "qwen2.5:3b" }, { name: "moondream:latest" }, { name: "gemma2:2b" }],
      "llava:7b",
    );
    expect(split.text.map((m) => m.name)).toEqual(["qwen2.5:3b", "gemma2:2b"]);
    expect(split.vision.map((m) => m.name)).toEqual(["moondream:latest", "llava:7b"]);
  });

  it("does not repeat a set model that is installed under exactly its name", () => {
    const split = splitTranslationModels([{ name: "qwen2.5:3b" }], "qwen2.5:3b");
    expect(split.text).toHaveLength(1);
  });
});

describe("localTranslationToggleState", () => {
  it.each([
    [true, "qwen2.5:3b", { checked: true, locked: false }],
    [false, "qwen2.5:3b", { checked: false, locked: false }],
    [true, "  ", { checked: false, locked: true }],
    [true, null, { checked: false, locked: true }],
  ])("enabled %s with model %j", (enabled, model, expected) => {
    expect(localTranslationToggleState(enabled, model)).toEqual(expected);
  });
});
