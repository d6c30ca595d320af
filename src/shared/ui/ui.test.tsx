import { readFileSync } from "node:fs";

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { COPY_FEEDBACK_MS, ConfirmDialog, Modal, Select, useCopyFeedback, ToastHost, ToastProvider, ToggleSwitch, useToast, type SelectOption } from "./index";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("Modal", () => {
  it.each([
    [true, 1],
    [false, 0],
  ])("dismissible=%s: Escape and a backdrop press cancel %i time(s) each", (dismissible, times) => {
    const onCancel = vi.fn();
    render(
      <Modal title="Title" onCancel={onCancel} dismissible={dismissible}>
        <p>body</p>
      </Modal>,
    );
    const dialog = screen.getByRole("dialog");
    fireEvent.mouseDown(dialog);
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(times);
    fireEvent.mouseDown(dialog.parentElement!);
    expect(onCancel).toHaveBeenCalledTimes(times * 2);
  });

  it("Escape closes only the dialog opened last", () => {
    const lower = vi.fn();
    const upper = vi.fn();
    render(
      <>
        <Modal title="Lower" onCancel={lower} />
        <Modal title="Upper" onCancel={upper} />
      </>,
    );
    fireEvent.keyDown(document, { key: "Escape" });
    expect(upper).toHaveBeenCalledTimes(1);
    expect(lower).not.toHaveBeenCalled();
  });
});

function Toaster() {
  const { showToast } = useToast();
  return (
    <>
      <button type="button" onClick={() => showToast("Saved", "success")}>
        ok
      </button>
      <button type="button" onClick={() => showToast("Broken")}>
        bad
      </button>
      <ToastHost />
    </>
  );
}

describe("toasts", () => {
  it("each toast leaves after 5000 ms on its own timer; a click dismisses at once", () => {
    vi.useFakeTimers();
    render(
      <ToastProvider>
        <Toaster />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByText("ok"));
    act(() => vi.advanceTimersByTime(3000));
    fireEvent.click(screen.getByText("bad"));
    expect(screen.getAllByRole("alert").map((t) => t.textContent)).toEqual(["Saved", "Broken"]);
    expect(screen.getByText("Broken").closest(".toast")?.getAttribute("data-variant")).toBe("error");

    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getAllByRole("alert").map((t) => t.textContent)).toEqual(["Broken"]);

    fireEvent.click(screen.getByText("Broken"));
    expect(screen.queryAllByRole("alert")).toHaveLength(0);
  });

  it("shows a notice repeated while it is shown once, with its count, for its full time from the last repeat", () => {
    vi.useFakeTimers();
    function Repeater() {
      const { showToast } = useToast();
      return (
        <>
          <button type="button" onClick={() => showToast("Decompose complete", "info")}>
            done
          </button>
          <ToastHost />
        </>
      );
    }
    render(
      <ToastProvider>
        <Repeater />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByText("done"));
    act(() => vi.advanceTimersByTime(3000));
    fireEvent.click(screen.getByText("done"));
    fireEvent.click(screen.getByText("done"));
    expect(screen.getAllByRole("alert").map((t) => t.textContent)).toEqual(["Decompose complete ×3"]);
    act(() => vi.advanceTimersByTime(4000));
    expect(screen.getAllByRole("alert")).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryAllByRole("alert")).toHaveLength(0);
    // Gone, the next one starts a new count.
    fireEvent.click(screen.getByText("done"));
    expect(screen.getAllByRole("alert").map((t) => t.textContent)).toEqual(["Decompose complete"]);
  });

  it("refuses to be used outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => render(<Toaster />)).toThrow("useToast() must be used within a ToastProvider");
  });
});

const OPTIONS: SelectOption[] = [
  { value: "a", label: "Alpha" },
  { value: "b", label: "Beta", disabled: true },
  { value: "c", label: "Gamma", dividerBefore: true },
];

function Controlled({ initial, options = OPTIONS, openRequest }: { initial: string; options?: SelectOption[]; openRequest?: number }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <Select value={value} onChange={setValue} options={options} openRequest={openRequest} />
      <output>{value}</output>
    </>
  );
}

describe("Select", () => {
  it("opens with the keyboard, skips disabled options, chooses with Enter and refocuses the trigger", async () => {
    const user = userEvent.setup();
    render(<Controlled initial="a" />);
    const trigger = screen.getByRole("button", { name: /Alpha/ });
    trigger.focus();
    await user.keyboard("{ArrowDown}");
    expect(screen.getByRole("listbox")).toBeTruthy();
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    await user.keyboard("{ArrowDown}{Enter}");
    expect(screen.getByRole("status").textContent).toBe("c");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it("shows an empty trigger for an unknown value and closes on Escape without choosing", async () => {
    const user = userEvent.setup();
    render(<Controlled initial="zzz" />);
    const trigger = screen.getByRole("button", { expanded: false });
    expect(trigger.textContent).toBe("");
    await user.click(trigger);
    expect(screen.getByRole("option", { name: "Alpha" }).getAttribute("data-active")).toBe("true");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("zzz");
  });

  it("chooses nothing when every option is disabled, and a click on a disabled option keeps the list", async () => {
    const user = userEvent.setup();
    const disabled = OPTIONS.map((option) => ({ ...option, disabled: true }));
    render(<Controlled initial="a" options={disabled} />);
    await user.click(screen.getByRole("button", { name: /Alpha/ }));
    await user.keyboard("{Enter}");
    await user.click(screen.getByRole("option", { name: "Gamma" }));
    expect(screen.getByRole("status").textContent).toBe("a");
    expect(screen.getByRole("listbox")).toBeTruthy();
  });

  it("a press outside closes the list; a new open request opens it", async () => {
    const user = userEvent.setup();
    const { rerender } = render(<Controlled initial="a" openRequest={0} />);
    rerender(<Controlled initial="a" openRequest={1} />);
    expect(screen.getByRole("listbox")).toBeTruthy();
    await user.click(document.body);
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("Select inside a dialog", () => {
  const sharedStyles = readFileSync(`${__dirname}/ui.css`, "utf8");

  // The level an element is drawn at: its inline level, else the one the shared
  // style sheet gives its class (the test DOM does not cascade z-index itself).
  function stackingLevel(element: HTMLElement, className: string): number {
    if (element.style.zIndex) return Number(element.style.zIndex);
    const rule = new RegExp(`\\.${className}\\s*\\{[^}]*z-index:\\s*(\\d+)`).exec(sharedStyles);
    if (!rule) throw new Error(`no stacking level for .${className} in ui.css`);
    return Number(rule[1]);
  }

  it.each([
    ["a dialog", undefined],
    ["a dialog lowered under the dock", { zIndex: 1000 }],
    ["a dialog raised over the select level", { zIndex: 1250 }],
  ])("its list is drawn above %s", async (_name, backdropStyle) => {
    const user = userEvent.setup();
    render(
      <Modal title="Pick" onCancel={() => {}} backdropStyle={backdropStyle}>
        <Controlled initial="a" />
      </Modal>,
    );
    await user.click(screen.getByRole("button", { name: /Alpha/ }));
    const backdrop = screen.getByRole("dialog").parentElement!;
    const list = screen.getByRole("listbox");
    expect(stackingLevel(list, "custom-select-menu")).toBeGreaterThan(stackingLevel(backdrop, "modal-backdrop"));
    // Still the select's own popup: a choice closes it and sticks.
    await user.click(screen.getByRole("option", { name: "Gamma" }));
    expect(screen.getByRole("status").textContent).toBe("c");
  });

  it("keeps the shared select level outside any dialog", async () => {
    const user = userEvent.setup();
    render(<Controlled initial="a" />);
    await user.click(screen.getByRole("button", { name: /Alpha/ }));
    expect(screen.getByRole("listbox").style.zIndex).toBe("");
  });
});

describe("ConfirmDialog", () => {
  it.each([
    ["cancel", "Keep"],
    ["confirm", "Delete"],
  ] as const)("opens with the focus on %s", (initialFocus, focused) => {
    render(
      <ConfirmDialog
        title="Delete it?"
        cancelLabel="Keep"
        confirmLabel="Delete"
        initialFocus={initialFocus}
        onCancel={() => {}}
        onConfirm={() => {}}
      />,
    );
    expect(document.activeElement?.textContent).toBe(focused);
  });

  it("a held-back confirm does nothing, Escape cancels and a failure shows under the buttons", async () => {
    const user = userEvent.setup();
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(
      <ConfirmDialog
        title="Reset?"
        cancelLabel="Cancel"
        confirmLabel="Reset"
        confirmDisabled
        error="disk is full"
        onCancel={onCancel}
        onConfirm={onConfirm}
      >
        <p>Everything goes.</p>
      </ConfirmDialog>,
    );
    expect(screen.getByRole("dialog", { name: "Reset?" }).textContent).toContain("Everything goes.");
    await user.click(screen.getByRole("button", { name: "Reset" }));
    expect(onConfirm).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe("disk is full");
    await user.keyboard("{Escape}");
    expect(onCancel).toHaveBeenCalledOnce();
  });
});

describe("useCopyFeedback", () => {
  function CopyButton({ text }: { text: string }) {
    const { copy, isCopied } = useCopyFeedback();
    return (
      <button type="button" onClick={() => void copy("k", text)}>
        {isCopied("k") ? "Copied!" : "Copy"}
      </button>
    );
  }

  it.each([
    ["takes", true],
    ["refuses", false],
  ])("shows the mark for a while only when the clipboard %s the text", async (_name, accepts) => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {
      if (!accepts) throw new DOMException("denied", "NotAllowedError");
    });
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    try {
      render(<CopyButton text="red hat" />);
      await act(async () => fireEvent.click(screen.getByRole("button")));
      expect(writeText).toHaveBeenCalledWith("red hat");
      expect(screen.getByRole("button").textContent).toBe(accepts ? "Copied!" : "Copy");
      act(() => vi.advanceTimersByTime(COPY_FEEDBACK_MS));
      expect(screen.getByRole("button").textContent).toBe("Copy");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("ToggleSwitch", () => {
  it.each([
    [{}, true],
    [{ locked: true }, true],
    [{ disabled: true }, false],
  ])("%j: a click reaches onChange=%s (and never the enclosing row)", (props, called) => {
    const onChange = vi.fn();
    const onRow = vi.fn();
    render(
      <div onClick={onRow}>
        <ToggleSwitch checked={false} onChange={onChange} label="Auto" {...props} />
      </div>,
    );
    fireEvent.click(screen.getByRole("switch", { name: "Auto" }));
    expect(onChange).toHaveBeenCalledTimes(called ? 1 : 0);
    if (called) {
      expect(onChange).toHaveBeenCalledWith(true);
      expect(onRow).not.toHaveBeenCalled();
    }
  });
});
