import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { setTransport } from "../../../ipc/bridge";
import { useInspector, type InspectorValue } from "../gallery/InspectorProvider";
import { ImageInspector } from "./ImageInspector";
import { useOverlayFocus, type OverlayFocusValue } from "./OverlayFocus";
import { installBackend, renderLibrary } from "./testSupport";

afterEach(() => {
  cleanup();
  setTransport(null);
});

let inspector: InspectorValue;
let focus: OverlayFocusValue;
function Probe() {
  inspector = useInspector();
  focus = useOverlayFocus();
  return null;
}

function setup() {
  installBackend({});
  const view = renderLibrary(
    <>
      <Probe />
      <ImageInspector />
    </>,
  );
  act(() => focus.focusDock());
  act(() =>
    inspector.openInspector({ sourceImageId: "img", imagePath: "/data/images/img.png", originalName: "cat.png", contextPersonaId: null }),
  );
  return view;
}

const modal = (container: HTMLElement) => container.querySelector<HTMLElement>(".inspector-modal")!;

describe("image inspector host", () => {
  it("comes to the front when opened and goes behind the dock when the dock is touched", () => {
    const { container } = setup();
    expect(focus.activeOverlay).toBe("inspector");
    expect(document.documentElement.getAttribute("data-active-overlay")).toBe("inspector");
    expect(modal(container).style.zIndex).toBe("1150");
    act(() => focus.focusDock());
    expect(modal(container).style.zIndex).toBe("1000");
    fireEvent.mouseDown(screen.getByRole("dialog", { name: "Image inspector" }));
    expect(modal(container).style.zIndex).toBe("1150");
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["the close button", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
    ["a click on the scrim", () => fireEvent.click(document.querySelector(".inspector-scrim")!)],
  ])("closes on %s", (_label, close) => {
    setup();
    expect(screen.getByRole("button", { name: "cat.png" })).toBeTruthy();
    act(close);
    expect(inspector.state.open).toBe(false);
  });

  it("has no dialog in the page until an image is open, and none after it closes", () => {
    installBackend({});
    const { container } = renderLibrary(
      <>
        <Probe />
        <ImageInspector />
      </>,
    );
    expect(container.querySelector(".inspector-modal")).toBeNull();
    expect(screen.queryByRole("dialog", { hidden: true })).toBeNull();
    act(() =>
      inspector.openInspector({ sourceImageId: "img", imagePath: "/data/images/img.png", originalName: "cat.png", contextPersonaId: null }),
    );
    expect(screen.getByRole("dialog", { name: "Image inspector" })).toBeTruthy();
    act(() => inspector.closeInspector());
    expect(container.querySelector(".inspector-modal")).toBeNull();
  });

  it("stays open on a click inside the modal", () => {
    setup();
    fireEvent.click(screen.getByRole("dialog", { name: "Image inspector" }));
    expect(inspector.state.open).toBe(true);
  });
});

it("useOverlayFocus outside its provider names the provider", () => {
  function Bare() {
    useOverlayFocus();
    return null;
  }
  expect(() => renderBare(<Bare />)).toThrow("useOverlayFocus() must be called within an OverlayFocusProvider");
});

function renderBare(ui: ReactElement) {
  const original = console.error;
  console.error = () => {};
  try {
    return render(ui);
  } finally {
    console.error = original;
  }
}
