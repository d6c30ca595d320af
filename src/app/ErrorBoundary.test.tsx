import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ErrorBoundary } from "./ErrorBoundary";
import { setReportCapture } from "../shared/reporting";

let shouldThrow: unknown = null;

function Fragile() {
  if (shouldThrow !== null) throw shouldThrow;
  return <p>view content</p>;
}

describe("ErrorBoundary", () => {
  const capture = vi.fn();

  beforeEach(() => {
    capture.mockReset();
    setReportCapture(capture);
    // React logs caught render errors; keep the test output readable.
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    cleanup();
    setReportCapture(null);
    shouldThrow = null;
    vi.restoreAllMocks();
  });

  it.each([
    ["a user-facing text is shown as it stands", new Error("not found: persona"), "not found: persona"],
    [
      "an internal failure gets the view's fallback text",
      new Error("database error: disk I/O"),
      "An unexpected error occurred while showing this view.",
    ],
    ["a thrown string", "plain words", "plain words"],
  ])("view scope: %s; Try again renders the view again", (_label, error, text) => {
    shouldThrow = error;
    render(
      <ErrorBoundary scope="all-vault">
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("alert")).toBeTruthy();
    expect(screen.getByText("This view couldn't be displayed")).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    expect(capture).toHaveBeenCalledWith(
      error,
      expect.objectContaining({ source: "error-boundary", boundary: "all-vault" }),
      "error",
    );

    shouldThrow = null;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("view content")).toBeTruthy();
  });

  it("app scope shows the full page with Reload and reports it as fatal", () => {
    shouldThrow = new Error("io error: gone");
    render(
      <ErrorBoundary>
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(
      screen.getByText("An unexpected error occurred and this view couldn't be displayed."),
    ).toBeTruthy();
    expect(screen.getByRole("button", { name: "Reload" })).toBeTruthy();
    expect(capture).toHaveBeenCalledWith(
      shouldThrow,
      expect.objectContaining({ boundary: "app", errorMessage: "io error: gone" }),
      "fatal",
    );
  });

  it("an empty fallback shows nothing in place of the failed part", () => {
    shouldThrow = new Error("boom");
    const { container } = render(
      <div data-testid="host">
        <ErrorBoundary scope="onboarding" fallback={null}>
          <Fragile />
        </ErrorBoundary>
      </div>,
    );
    expect(container.querySelector("[data-testid=host]")?.childNodes.length).toBe(0);
  });
});
