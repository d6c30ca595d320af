import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { readStoredListWidth, useResizableListPanel } from "./useResizableListPanel";

const KEY = "template-list-panel-width";

beforeEach(() => window.localStorage.clear());
afterEach(cleanup);

describe("stored list width", () => {
  it.each([
    [null, 320],
    ["abc", 320],
    ["-5", 320],
    ["Infinity", 320],
    ["250", 280],
    ["333.4", 333],
  ])("stored %j reads as %d", (stored, expected) => {
    if (stored !== null) window.localStorage.setItem(KEY, stored);
    expect(readStoredListWidth(KEY, 320)).toBe(expected);
  });
});

function Panel() {
  const panel = useResizableListPanel(KEY);
  return (
    <div ref={panel.containerRef}>
      <div aria-label="Resize template list" {...panel.separatorProps} />
    </div>
  );
}

it("moves the splitter by 16 px per arrow key and remembers the width", () => {
  render(<Panel />);
  const splitter = screen.getByRole("separator", { name: "Resize template list" });
  expect(splitter.getAttribute("aria-valuenow")).toBe("320");
  expect(splitter.getAttribute("aria-valuemin")).toBe("280");
  fireEvent.keyDown(splitter, { key: "ArrowRight" });
  expect(splitter.getAttribute("aria-valuenow")).toBe("336");
  expect(window.localStorage.getItem(KEY)).toBe("336");
  for (let i = 0; i < 5; i += 1) fireEvent.keyDown(splitter, { key: "ArrowLeft" });
  expect(splitter.getAttribute("aria-valuenow")).toBe("280");
  expect(window.localStorage.getItem(KEY)).toBe("280");
});
