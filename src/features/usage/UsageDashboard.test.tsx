import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { afterEach, describe, expect, it } from "vitest";

import { I18nProvider } from "../../shared/i18n";
import { installFakeBackend, type FakeHandler } from "../analysis/fakeBackend";
import { UsageDashboard } from "./UsageDashboard";

let backend: ReturnType<typeof installFakeBackend> | null = null;
afterEach(() => {
  cleanup();
  backend?.uninstall();
});

const emptySummary = { totalCalls: 0, totalPromptTokens: 0, totalCompletionTokens: 0, totalTokens: 0, avgDurationMs: 0 };

function mount(handlers: Record<string, FakeHandler>) {
  backend = installFakeBackend({
    get_token_usage_summary: () => emptySummary,
    get_token_usage_feature_breakdown: () => [],
    get_token_usage_by_model: () => [],
    list_recent_token_usage: () => [],
    ...handlers,
  });
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <I18nProvider>
        <UsageDashboard />
      </I18nProvider>
    </QueryClientProvider>,
  );
}

describe("UsageDashboard", () => {
  it("says when nothing was recorded yet", async () => {
    mount({});
    expect(await screen.findByText("No usage recorded yet")).toBeTruthy();
    expect(screen.queryByText("Clear history")).toBeNull();
  });

  it("shows totals, a free local cost and the model table", async () => {
    let cleared = false;
    mount({
      get_token_usage_summary: () =>
        cleared
          ? emptySummary
          : { totalCalls: 3, totalPromptTokens: 900, totalCompletionTokens: 300, totalTokens: 1200, avgDurationMs: 1234 },
      get_token_usage_feature_breakdown: () => (cleared ? [] : [{ feature: "decompose", totalCalls: 3, totalTokens: 1200 }]),
      get_token_usage_by_model: () =>
        cleared
          ? []
          : [{ provider: "ollama", modelName: "moondream", totalCalls: 3, promptTokens: 900, completionTokens: 300, totalTokens: 1200 }],
      clear_token_usage_logs: () => {
        cleared = true;
        return 3;
      },
    });
    expect(await screen.findByText("1.2s")).toBeTruthy();
    expect(screen.getByText("Local Ollama — free")).toBeTruthy();
    expect(screen.getByText("moondream")).toBeTruthy();

    await userEvent.click(screen.getByText("Clear history"));
    await userEvent.click(screen.getByText("Delete all records"));
    expect(await screen.findByText("Usage history cleared (3 records).")).toBeTruthy();
    await waitFor(() => expect(screen.getByText("No usage recorded yet")).toBeTruthy());
  });
});
