import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { installFakeBackend } from "../../../testing/fakeTransport";
import { LAYER, Modal } from "../../../shared/ui";
import { setTransport } from "../../../ipc/bridge";
import { QuickPopover } from "../dock/QuickPopover";
import { makeFolder, makeWrapper } from "../templates/testing";
import { FolderPicker } from "./FolderPicker";

afterEach(() => {
  cleanup();
  setTransport(null);
  vi.restoreAllMocks();
});

function PickerInDialog({ onCancel, onChange }: { onCancel: () => void; onChange: (id: string | null) => void }) {
  const [value, setValue] = useState<string | null>(null);
  return (
    <Modal title="Save template" onCancel={onCancel}>
      <FolderPicker
        value={value}
        onChange={(next) => {
          setValue(next);
          onChange(next);
        }}
      />
    </Modal>
  );
}

async function openInDialog() {
  installFakeBackend({ list_template_folders: [makeFolder("portraits", "Portraits")], list_prompt_templates: [] });
  const onCancel = vi.fn();
  const onChange = vi.fn();
  const user = userEvent.setup();
  render(<PickerInDialog onCancel={onCancel} onChange={onChange} />, { wrapper: makeWrapper() });
  const trigger = screen.getByRole("button", { name: "/" });
  vi.spyOn(trigger, "getBoundingClientRect").mockReturnValue({
    left: 40, top: 70, right: 280, bottom: 100, width: 240, height: 30, x: 40, y: 70, toJSON: () => ({}),
  });
  await user.click(trigger);
  await screen.findByText("Portraits");
  return { user, trigger, onCancel, onChange, dropdown: document.querySelector<HTMLElement>(".folder-picker-dropdown")! };
}

describe("folder picker dropdown", () => {
  it("is drawn on the page body under its trigger, above the dialog holding it", async () => {
    const { user, trigger, onCancel, onChange, dropdown } = await openInDialog();
    const dialog = screen.getByRole("dialog");
    expect(dialog.contains(dropdown)).toBe(false);
    expect(dropdown.parentElement).toBe(document.body);
    expect(dropdown.style).toMatchObject({ top: "104px", left: "40px", width: "240px" });
    expect(Number(dropdown.style.zIndex)).toBeGreaterThan(LAYER.dialog);

    await user.click(screen.getByText("Portraits"));
    expect(onChange).toHaveBeenCalledWith("portraits");
    expect(document.querySelector(".folder-picker-dropdown")).toBeNull();
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
    expect(onCancel).not.toHaveBeenCalled();
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" })],
    ["a press outside", () => fireEvent.pointerDown(screen.getByRole("heading", { name: "Save template" }))],
    ["a scroll of the dialog body", () => fireEvent.scroll(document.querySelector(".modal-body")!)],
  ])("%s closes the dropdown only, leaving the dialog open", async (_name, dismiss) => {
    const { onCancel, onChange } = await openInDialog();
    dismiss();
    expect(document.querySelector(".folder-picker-dropdown")).toBeNull();
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(onCancel).not.toHaveBeenCalled();
    expect(onChange).not.toHaveBeenCalled();
  });

  it("keeps a scroll inside its own tree from closing it", async () => {
    const { dropdown } = await openInDialog();
    fireEvent.scroll(dropdown.querySelector(".folder-tree-picker")!);
    expect(document.querySelector(".folder-picker-dropdown")).toBe(dropdown);
  });

  it("can be used inside a dock popover without closing the popover", async () => {
    installFakeBackend({ list_template_folders: [makeFolder("scenes", "Scenes")], list_prompt_templates: [] });
    const onClose = vi.fn();
    const onChange = vi.fn();
    function Harness() {
      const anchorRef = useRef<HTMLButtonElement | null>(null);
      return (
        <>
          <button ref={anchorRef}>anchor</button>
          <QuickPopover anchorRef={anchorRef} caption="Save" onClose={onClose}>
            <FolderPicker value={null} onChange={onChange} />
          </QuickPopover>
        </>
      );
    }
    const user = userEvent.setup();
    render(<Harness />, { wrapper: makeWrapper() });
    await user.click(screen.getByRole("button", { name: "/" }));
    const row = await screen.findByText("Scenes");
    expect(screen.getByRole("dialog", { name: "Save" }).contains(row)).toBe(false);
    await act(async () => {
      fireEvent.scroll(document.querySelector(".folder-tree-picker")!);
    });
    await user.click(row);
    expect(onChange).toHaveBeenCalledWith("scenes");
    expect(onClose).not.toHaveBeenCalled();
  });
});
