import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

import type { TagTranslationStatusRow } from "../../../ipc/bindings.generated";
import { INITIAL_BACKGROUND_STATE, type BackgroundTranslationState } from "../../translation";
import { installFakeBackend, renderWithProviders } from "../testing/settingsHarness";
import { BackgroundTranslationStatusBox } from "./BackgroundTranslationStatus";
import { TranslationStatusListView, type TranslationOperations } from "./TranslationStatusList";

afterEach(() => cleanup());

function statusBox(state: Partial<BackgroundTranslationState>, actions: Partial<Record<"onPause" | "onResume" | "onRetryFailed", () => void>> = {}) {
  return renderWithProviders(
    <BackgroundTranslationStatusBox
      state={{ ...INITIAL_BACKGROUND_STATE, ...state }}
      toggleOn
      language="ko"
      onPause={actions.onPause ?? (() => {})}
      onResume={actions.onResume ?? (() => {})}
      onRetryFailed={actions.onRetryFailed ?? (() => {})}
    />,
  );
}

describe("background status box", () => {
  it("shows zero progress while running with nothing counted", () => {
    installFakeBackend();
    statusBox({ status: "running" });
    expect(screen.getByText("0 / 0 tags (0%)")).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("0");
  });

  it("shows 100 % when completed, whatever the queue's figure", () => {
    installFakeBackend();
    statusBox({ status: "completed", completedCount: 7, progressPercent: 99.9 });
    expect(screen.getByText("Done")).toBeTruthy();
    expect(screen.getByText("All tags have been translated into Korean.")).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("100");
  });

  it.each([
    [1, "1 tag could not be translated after several attempts."],
    [4, "4 tags could not be translated after several attempts."],
  ])("says only what failed when the queue finished with %i tags given up", async (failedCount, text) => {
    installFakeBackend();
    const onRetryFailed = vi.fn();
    statusBox({ status: "completed", completedCount: 7, failedCount }, { onRetryFailed });
    expect(screen.queryByText(/All tags have been translated/)).toBeNull();
    // Once, on the status line, with the way to try them again.
    expect(screen.getAllByText(text)).toHaveLength(1);
    await userEvent.setup().click(screen.getByRole("button", { name: "Retry" }));
    expect(onRetryFailed).toHaveBeenCalledTimes(1);
  });

  it("shows an idle queue as waiting for the model", () => {
    installFakeBackend();
    statusBox({ status: "idle" });
    expect(screen.getByText("Waiting for model")).toBeTruthy();
  });

  it("lists the current batch, failures and the latest sample; buttons call the queue", async () => {
    installFakeBackend();
    const onResume = vi.fn();
    const onRetryFailed = vi.fn();
    const user = userEvent.setup();
    statusBox(
      {
        status: "paused_by_user",
        completedCount: 1200,
        pendingCount: 1500,
        failedCount: 2,
        currentBatch: ["a", "b", "c", "d", "e"],
        lastBatch: { seq: 3, sample: [{ tagKey: "red dress", translated: "빨간 드레스" }] },
      },
      { onResume, onRetryFailed },
    );
    expect(screen.getByText("1,500 tags are waiting to be translated.")).toBeTruthy();
    expect(screen.getByText("Translating 5 tags… a, b, c, …")).toBeTruthy();
    expect(screen.getByText("red dress → 빨간 드레스")).toBeTruthy();
    expect(screen.getByText("2 tags could not be translated after several attempts.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Resume" }));
    await user.click(screen.getByRole("button", { name: "Retry" }));
    expect(onResume).toHaveBeenCalledTimes(1);
    expect(onRetryFailed).toHaveBeenCalledTimes(1);
  });
});

const row = (tagKey: string, extra: Partial<TagTranslationStatusRow> = {}): TagTranslationStatusRow => ({
  tagKey,
  tagEn: tagKey,
  translatedText: null,
  source: null,
  status: "pending",
  previousText: null,
  ...extra,
});

function listBackend(pages: (args: Record<string, unknown>) => { rows: TagTranslationStatusRow[]; total: number }) {
  const backend = installFakeBackend();
  backend.handlers.list_tag_translation_status = (args) => pages(args);
  return backend;
}

function operations(overrides: Partial<TranslationOperations> = {}): TranslationOperations {
  return {
    saveManualTranslation: async () => {},
    revertManualTranslation: async () => null,
    resetTranslation: async () => {},
    ...overrides,
  };
}

const shownKeys = () =>
  screen
    .getAllByRole("row")
    .slice(1)
    .map((node) => node.getAttribute("data-tag-key"));

describe("translations by tag", () => {
  it("freezes the order after a save and shows the manual translation until the server has it", async () => {
    let answer = [
      row("red", { translatedText: "적색", source: "local_llm", status: "completed" }),
      row("blue"),
    ];
    listBackend(() => ({ rows: answer, total: answer.length }));
    const save = vi.fn(async () => {});
    const user = userEvent.setup();
    const view = renderWithProviders(
      <TranslationStatusListView language="ko" currentBatch={[]} lastBatchSeq={0} operations={operations({ saveManualTranslation: save })} />,
    );
    await screen.findByText("적색");
    await user.dblClick(screen.getByText("적색"));
    const input = screen.getByRole("textbox", { name: "Edit the translation of red" });
    await user.clear(input);
    await user.type(input, " 빨강 {Enter}");
    expect(save).toHaveBeenCalledWith("red", " 빨강 ");
    expect(await screen.findByText("빨강")).toBeTruthy();
    const redRow = screen.getAllByRole("row")[1]!;
    expect(within(redRow).getByText("Manual")).toBeTruthy();
    expect(within(redRow).getByRole("button", { name: "Revert" }).getAttribute("title")).toBe("Original translation: 적색");
    expect(within(redRow).getByRole("button", { name: "Retry with local AI" })).toBeTruthy();

    // The queue finishes a batch: the server now orders differently and has a new tag.
    answer = [row("green"), row("blue"), row("red", { translatedText: "적색", source: "local_llm", status: "completed" })];
    view.rerender(
      <TranslationStatusListView language="ko" currentBatch={[]} lastBatchSeq={1} operations={operations({ saveManualTranslation: save })} />,
    );
    await waitFor(() => expect(screen.queryByText("green")).toBeNull());
    expect(shownKeys()).toEqual(["red", "blue"]);
    expect(screen.getByText("빨강")).toBeTruthy();
  });

  it("shows Waiting at once after Retry with local AI, until the server row is no longer manual", async () => {
    let answer = [row("red", { translatedText: "빨강", source: "manual", status: "completed" })];
    listBackend(() => ({ rows: answer, total: 1 }));
    const reset = vi.fn(async () => {});
    const user = userEvent.setup();
    const view = renderWithProviders(
      <TranslationStatusListView language="ko" currentBatch={[]} lastBatchSeq={0} operations={operations({ resetTranslation: reset })} />,
    );
    await user.click(await screen.findByRole("button", { name: "Retry with local AI" }));
    expect(await screen.findByText("Waiting")).toBeTruthy();
    expect(reset).toHaveBeenCalledWith("red");

    // The server still has the manual row: the overlay stays.
    view.rerender(
      <TranslationStatusListView language="ko" currentBatch={[]} lastBatchSeq={1} operations={operations({ resetTranslation: reset })} />,
    );
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.getByText("Waiting")).toBeTruthy();

    answer = [row("red", { translatedText: "적색", source: "local_llm", status: "completed" })];
    view.rerender(
      <TranslationStatusListView language="ko" currentBatch={[]} lastBatchSeq={2} operations={operations({ resetTranslation: reset })} />,
    );
    expect(await screen.findByText("적색")).toBeTruthy();
  });

  it("says so under the row when an action fails and keeps the row as it was", async () => {
    listBackend(() => ({ rows: [row("red", { translatedText: "빨강", source: "manual", status: "completed" })], total: 1 }));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const user = userEvent.setup();
    renderWithProviders(
      <TranslationStatusListView
        language="ko"
        currentBatch={[]}
        lastBatchSeq={0}
        operations={operations({ resetTranslation: async () => Promise.reject(new Error("database error: busy")) })}
      />,
    );
    await user.click(await screen.findByRole("button", { name: "Retry with local AI" }));
    expect(await screen.findByText("Couldn't save. Please try again.")).toBeTruthy();
    expect(screen.getByText("빨강")).toBeTruthy();
    expect(error).toHaveBeenCalledWith("Failed to update a tag translation:", expect.any(Error));
    error.mockRestore();
  });

  it("pages through 120 tags", async () => {
    const backend = listBackend((args) => {
      const offset = args.offset as number;
      const count = Math.min(50, 120 - offset);
      return { rows: Array.from({ length: count }, (_, i) => row(`tag-${offset + i}`)), total: 120 };
    });
    const user = userEvent.setup();
    renderWithProviders(<TranslationStatusListView language="ko" currentBatch={["tag-1"]} lastBatchSeq={0} operations={operations()} />);
    expect(await screen.findByText("1–50 of 120")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Next" }));
    expect(await screen.findByText("51–100 of 120")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Next" }));
    expect(await screen.findByText("101–120 of 120")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Next" })).toHaveProperty("disabled", true);
    const call = backend.calls.filter((c) => c.command === "list_tag_translation_status").at(-1)!;
    expect(call.args).toEqual({ language: "ko", search: "", processing: ["tag-1"], offset: 100, limit: 50 });
  });

  it("applies the trimmed search and tells an empty search result from an empty vault", async () => {
    const backend = listBackend(() => ({ rows: [], total: 0 }));
    const user = userEvent.setup();
    renderWithProviders(<TranslationStatusListView language="ja" currentBatch={[]} lastBatchSeq={0} operations={operations()} />);
    expect(await screen.findByText("No tags yet.")).toBeTruthy();
    await user.type(screen.getByRole("searchbox", { name: "Search tags or translations" }), " % ");
    expect(await screen.findByText("No matches.")).toBeTruthy();
    const searches = backend.calls
      .filter((c) => c.command === "list_tag_translation_status")
      .map((c) => c.args.search);
    expect(searches).toEqual(["", "%"]);
  });
});
