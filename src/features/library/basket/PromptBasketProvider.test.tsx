import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { PromptBasketProvider, usePromptBasket } from "./PromptBasketProvider";

const wrapper = ({ children }: { children: ReactNode }) => <PromptBasketProvider>{children}</PromptBasketProvider>;
const setup = () => renderHook(() => usePromptBasket(), { wrapper }).result;
const texts = (r: ReturnType<typeof setup>) => r.current.items.map((i) => i.text);

beforeEach(() => window.localStorage.clear());

describe("prompt basket", () => {
  it("throws outside its provider", () => {
    expect(() => renderHook(() => usePromptBasket())).toThrow("usePromptBasket must be used within a PromptBasketProvider");
  });

  it("toggles by trimmed, lower-cased key and removes one copy per toggle", () => {
    const r = setup();
    act(() => r.current.toggleTag("red hair", "HAIR_STYLE"));
    expect(r.current.isTagInBasket("  RED hair")).toBe(true);
    act(() => r.current.toggleTag(" Red Hair "));
    expect(texts(r)).toEqual([]);
    act(() => r.current.toggleTag(" Red Hair "));
    expect(texts(r)).toEqual([" Red Hair "]);
    act(() => {
      r.current.addTag("red hair");
      r.current.toggleTag("RED HAIR");
    });
    expect(texts(r)).toEqual(["red hair"]);
  });

  it("undoes a Clear, restoring values; an empty Clear or a later Load leaves no undo", () => {
    const r = setup();
    act(() => {
      r.current.addTag("{mood}");
      r.current.setVariableValue("mood", "calm");
    });
    act(() => r.current.clearAll());
    expect(r.current.canUndo).toBe(true);
    act(() => r.current.undo());
    expect(texts(r)).toEqual(["{mood}"]);
    expect(r.current.variableValues).toEqual({ mood: "calm" });
    expect(r.current.canUndo).toBe(false);

    act(() => r.current.clearAll());
    act(() => r.current.loadItems([{ id: "x", text: "x" }], "append"));
    expect(r.current.canUndo).toBe(false);
    act(() => r.current.clearAll());
    expect(r.current.canUndo).toBe(true);
    act(() => r.current.clearAll());
    expect(r.current.canUndo).toBe(false);
  });

  it("keeps the load snapshot across the values merged with that load", () => {
    const r = setup();
    act(() => {
      r.current.addTag("{who}");
      r.current.setVariableValue("who", "cat");
    });
    act(() => r.current.loadItems([{ id: "n", text: "{who}" }], "overwrite", { who: "dragon" }));
    expect(r.current.compiledPrompt).toBe("dragon");
    act(() => r.current.undo());
    expect(r.current.variableValues).toEqual({ who: "cat" });
    act(() => r.current.renameTag(r.current.items[0].id, "x"));
    expect(r.current.canUndo).toBe(false);
  });

  it("opens the dock when the first tag arrives and persists the open flag and mode", () => {
    window.localStorage.setItem("promptDockOpen", "false");
    window.localStorage.setItem("promptDockMode", "sideways");
    const r = setup();
    expect(r.current.isOpen).toBe(false);
    expect(r.current.dockMode).toBe("right");
    act(() => r.current.toggleTag("a"));
    expect(r.current.isOpen).toBe(true);
    expect(window.localStorage.getItem("promptDockOpen")).toBe("true");
    act(() => r.current.setDockMode("bottom"));
    expect(window.localStorage.getItem("promptDockMode")).toBe("bottom");
  });
});
