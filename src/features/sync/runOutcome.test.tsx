import { renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";

import { I18nProvider } from "../../shared/i18n";
import { useRunOutcomeText, type RunView } from "./useSyncProviderController";

const wrapper = ({ children }: { children: ReactNode }) => <I18nProvider>{children}</I18nProvider>;

describe("the line after a run", () => {
  it.each([
    ["rows only", "sync", { pushed: 1, skipped: 0, pulled: 4, pulledFiles: 0 }, "Sync finished: 1 uploaded, 4 downloaded"],
    // Pictures fetched are counted beside the rows: 33 pictures never read as "0 downloaded".
    ["pictures beside the rows", "sync", { pushed: 1, skipped: 0, pulled: 0, pulledFiles: 33 }, "Sync finished: 1 uploaded, 0 items and 33 image files downloaded"],
    [
      "pictures and files already up",
      "sync",
      { pushed: 0, skipped: 2, pulled: 3, pulledFiles: 5 },
      "Sync finished: 0 uploaded, 2 already up to date, 3 items and 5 image files downloaded",
    ],
    ["a restore", "pull-only", { pushed: 0, skipped: 0, pulled: 20, pulledFiles: 7 }, "Download finished: 20 items, 7 image files"],
  ] as const)("%s", (_name, mode, counts, text) => {
    const run: RunView = { status: "success", mode, data: { ...counts, fullPull: false }, error: null };
    const { result } = renderHook(() => useRunOutcomeText(run), { wrapper });
    expect(result.current).toBe(text);
  });
});
