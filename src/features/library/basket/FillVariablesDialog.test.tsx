import { act, cleanup, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import type { PromptTemplate } from "../../../ipc/bindings.generated";
import { setTransport } from "../../../ipc/bridge";
import { installBackend, renderLibrary } from "../inspector/testSupport";
import { FillVariablesDialog } from "./FillVariablesDialog";
import { usePromptBasket, type PromptBasketValue } from "./PromptBasketProvider";
import { useTemplateBasketLoad, type TemplateBasketLoad } from "./useTemplateBasketLoad";

afterEach(() => {
  cleanup();
  setTransport(null);
});

const stamp = "2026-01-01 00:00:00";
const template = (tags: string[], variables: string[]): PromptTemplate => ({
  id: "t1",
  title: "Portrait",
  description: null,
  tags: tags.map((text) => ({ text, category: null, translation: null })),
  variables,
  folderId: null,
  personaId: null,
  createdAt: stamp,
  updatedAt: stamp,
  localUpdatedAt: stamp,
  isDeleted: false,
});

let basket: PromptBasketValue;
let load: TemplateBasketLoad;
function Harness() {
  basket = usePromptBasket();
  load = useTemplateBasketLoad();
  return load.pendingTemplate ? (
    <FillVariablesDialog template={load.pendingTemplate} onConfirm={load.confirmSubstitution} onCancel={load.cancelSubstitution} />
  ) : null;
}

function setup() {
  installBackend({});
  renderLibrary(<Harness />);
  act(() => {
    basket.addTag("{who}");
    basket.setVariableValue("who", "cat");
  });
}

describe("loading a template into the basket", () => {
  it("loads a template without variables at once", () => {
    setup();
    act(() => load.requestLoad(template(["a", "b"], []), "append"));
    expect(basket.items.map((i) => i.text)).toEqual(["{who}", "a", "b"]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("fills placeholders and values from the dialog, and Undo restores items and values", async () => {
    setup();
    act(() => load.requestLoad(template(["portrait of {who}", "{who}", "{mood}"], ["who", "mood"]), "overwrite"));
    expect(screen.getByRole("dialog", { name: "Fill in variables — Portrait" })).toBeTruthy();
    await userEvent.keyboard("dragon{Enter}");
    expect(basket.items.map((i) => i.text)).toEqual(["portrait of dragon", "{who}", "{mood}"]);
    expect(basket.variableValues).toEqual({ who: "dragon" });
    expect(basket.canUndo).toBe(true);
    act(() => basket.undo());
    expect(basket.items.map((i) => i.text)).toEqual(["{who}"]);
    expect(basket.variableValues).toEqual({ who: "cat" });
  });

  it("keeps variable names unfilled, and cancelling changes nothing", async () => {
    setup();
    act(() => load.requestLoad(template(["portrait of {who}"], ["who"]), "append"));
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(basket.items.map((i) => i.text)).toEqual(["{who}"]);

    act(() => load.requestLoad(template(["portrait of {who}"], ["who"]), "append"));
    await userEvent.type(screen.getByRole("textbox"), "ignored");
    await userEvent.click(screen.getByRole("button", { name: "Keep Variable Names" }));
    expect(basket.items.map((i) => i.text)).toEqual(["{who}", "portrait of {who}"]);
    expect(basket.variableValues).toEqual({ who: "cat" });
  });
});
