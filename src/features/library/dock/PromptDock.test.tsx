import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, onTestFinished } from "vitest";
import { setTransport } from "../../../ipc/bridge";
import { usePromptBasket, type PromptBasketValue } from "../basket/PromptBasketProvider";
import { installBackend, renderLibrary } from "../inspector/testSupport";
import { PromptDock } from "./PromptDock";

let basket: PromptBasketValue;
function BasketProbe() {
  basket = usePromptBasket();
  return null;
}

const root = () => document.documentElement.style;
const texts = () => basket.items.map((item) => item.text);

function renderDock() {
  installBackend({});
  return renderLibrary(
    <>
      <BasketProbe />
      <PromptDock />
    </>,
  );
}

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  cleanup();
  setTransport(null);
});

describe("prompt dock", () => {
  it("reserves its width while right-docked and expanded, and nothing once closed", () => {
    window.localStorage.setItem("promptDockWidth", "420");
    // A window wide enough for a 420 px dock beside the content.
    const width = Object.getOwnPropertyDescriptor(window, "innerWidth")!;
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 2400 });
    onTestFinished(() => {
      Object.defineProperty(window, "innerWidth", width);
    });
    renderDock();
    expect(root().getPropertyValue("--prompt-dock-reserved-width")).toBe("420px");
    expect(root().getPropertyValue("--prompt-dock-reserved-height")).toBe("0px");
    fireEvent.click(screen.getByTitle("Minimize"));
    expect(root().getPropertyValue("--prompt-dock-reserved-width")).toBe("0px");
    expect(screen.getByRole("button", { name: "Open prompt basket" })).toBeTruthy();
  });

  it("removes a new tag on Escape and keeps a new variable on Enter with a field for it", async () => {
    renderDock();
    await userEvent.click(screen.getByRole("button", { name: "+ Tag" }));
    await userEvent.keyboard("{Escape}");
    expect(texts()).toEqual([]);

    await userEvent.click(screen.getByRole("button", { name: "+ Variable" }));
    await userEvent.keyboard("{Enter}");
    expect(texts()).toEqual(["{variable}"]);
    expect(screen.getByRole("textbox", { name: "Value for {variable}" })).toBeTruthy();
  });

  it("renames the slot typed into the new variable's field", async () => {
    renderDock();
    await userEvent.click(screen.getByRole("button", { name: "+ Variable" }));
    await userEvent.keyboard("mood{Enter}");
    expect(texts()).toEqual(["{mood}"]);
    await userEvent.type(screen.getByRole("textbox", { name: "Value for {mood}" }), "calm");
    expect(basket.compiledPrompt).toBe("calm");
    expect(screen.getByRole("button", { name: "{mood}: calm" })).toBeTruthy();
  });

  it.each([
    [3, false],
    [5, true],
  ])("in floating mode a header drag of %i px moves the panel (and keeps the dock open): %s", (distance, moves) => {
    window.localStorage.setItem("promptDockMode", "floating");
    renderDock();
    act(() => basket.addTag("red hair", "HAIR_STYLE"));
    const header = screen.getByTitle("Minimize");
    fireEvent.pointerDown(header, { button: 0, clientX: 100, clientY: 100 });
    fireEvent.pointerMove(window, { clientX: 100 + distance, clientY: 100 });
    fireEvent.pointerUp(window, { clientX: 100 + distance, clientY: 100 });
    fireEvent.click(header);
    expect(basket.isOpen).toBe(moves);
    expect(window.localStorage.getItem("promptDockFloatingPosition") !== null).toBe(moves);
  });

  it("copies the compiled prompt and offers Undo after Clear", async () => {
    const user = userEvent.setup();
    renderDock();
    act(() => {
      basket.addTag("cinematic lighting", "LIGHTING_COLOR");
      basket.addTag("young woman", "SUBJECT");
    });
    await user.click(screen.getByRole("button", { name: "Copy" }));
    expect(await navigator.clipboard.readText()).toBe("young woman, cinematic lighting");
    expect(screen.getByRole("button", { name: "Copied!" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(texts()).toEqual([]);
    await user.click(screen.getByRole("button", { name: "Undo" }));
    expect(texts()).toEqual(["cinematic lighting", "young woman"]);
  });

  it("removes a pill with its remove button", async () => {
    renderDock();
    act(() => basket.addTag("red hair", "HAIR_STYLE"));
    await userEvent.click(screen.getByRole("button", { name: "Remove red hair from basket" }));
    expect(texts()).toEqual([]);
    expect(screen.getByText("The basket is empty")).toBeTruthy();
  });
});
