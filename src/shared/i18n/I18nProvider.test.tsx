import { act, cleanup, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { I18nProvider, pluralKey, pluralText, preloadInitialDictionary, useI18n, type UiLanguage } from "./index";
import { dictionaries } from "./locales";

function Probe() {
  const { locale, setLocale, t } = useI18n();
  return (
    <div>
      <span data-testid="locale">{locale}</span>
      <span data-testid="text">{t.secureStorage.retry}</span>
      <button type="button" onClick={() => setLocale("ko")}>
        ko
      </button>
    </div>
  );
}

describe("I18nProvider", () => {
  beforeEach(() => {
    window.localStorage.clear();
    document.documentElement.setAttribute("lang", "en");
  });
  afterEach(() => {
    cleanup();
    window.localStorage.clear();
  });

  it.each([
    [null, "en"],
    ["zh-TW", "zh-TW"],
    ["zh", "en"],
    ["fr", "en"],
    ["ZH-tw", "en"],
    ["", "en"],
  ])("stored %j starts in %s and marks the document", async (stored, expected) => {
    if (stored !== null) window.localStorage.setItem("uiLanguage", stored);
    // As the app's entry does: the stored language's table comes before the first render.
    await preloadInitialDictionary();
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByTestId("locale").textContent).toBe(expected);
    expect(screen.getByTestId("text").textContent).toBe(
      dictionaries[expected as UiLanguage].secureStorage.retry,
    );
    expect(document.documentElement.getAttribute("lang")).toBe(expected);
    // Nothing is written back for an unsupported value.
    expect(window.localStorage.getItem("uiLanguage")).toBe(stored);
  });

  it("setLocale switches the table, stores the code and updates the document language", async () => {
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    act(() => screen.getByRole("button", { name: "ko" }).click());
    expect(window.localStorage.getItem("uiLanguage")).toBe("ko");
    // The table is fetched on first use; the English texts stay until it is here.
    await waitFor(() => expect(screen.getByTestId("locale").textContent).toBe("ko"));
    expect(screen.getByTestId("text").textContent).toBe(dictionaries.ko.secureStorage.retry);
    expect(window.localStorage.getItem("uiLanguage")).toBe("ko");
    expect(document.documentElement.getAttribute("lang")).toBe("ko");
  });

  it("a stored language whose table is not here yet opens in English and switches when it arrives", async () => {
    window.localStorage.setItem("uiLanguage", "ja");
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByTestId("locale").textContent).toBe("en");
    await waitFor(() => expect(screen.getByTestId("locale").textContent).toBe("ja"));
    expect(screen.getByTestId("text").textContent).toBe(dictionaries.ja.secureStorage.retry);
    expect(document.documentElement.getAttribute("lang")).toBe("ja");
  });

  it("refuses to be used outside the provider", () => {
    expect(() => renderHook(() => useI18n())).toThrow(
      "useI18n() must be used within an I18nProvider",
    );
  });
});

describe("counted texts", () => {
  it.each([
    ["en", [0, 1, 2, 21], ["Other", "One", "Other", "Other"]],
    ["es", [0, 1, 2, 1.5], ["Other", "One", "Other", "Other"]],
    // Portuguese counts 0 and 1 alike.
    ["pt", [0, 1, 2], ["One", "One", "Other"]],
    ["ko", [0, 1, 2], ["Other", "Other", "Other"]],
    ["ja", [1], ["Other"]],
    ["zh-CN", [1], ["Other"]],
    ["zh-TW", [1], ["Other"]],
  ] as const)("%s picks the form by its own plural rules", (locale, counts, forms) => {
    expect(counts.map((count) => pluralKey("calls", count, locale))).toEqual(forms.map((form) => `calls${form}`));
  });

  it("writes one call, not 1 calls, and formats the count", () => {
    const breakdown = dictionaries.en.analysisUsage.breakdown;
    expect(pluralText(breakdown, "calls", 1, "en")).toBe("1 call");
    expect(pluralText(breakdown, "tokens", 1234, "en", "1,234")).toBe("1,234 tokens");
    expect(pluralText(dictionaries.es.analysisUsage.breakdown, "calls", 1, "es")).toBe("1 llamada");
  });
});
