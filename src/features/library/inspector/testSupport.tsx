// Rendering library components in tests with the providers of the
// application root and a stand-in back end.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactElement, ReactNode } from "react";
import { I18nProvider } from "../../../shared/i18n";
import { AppNavigationProvider } from "../../../shared/navigation";
import { ToastHost, ToastProvider } from "../../../shared/ui/toast";
import { setTransport } from "../../../ipc/bridge";
import { DecomposeQueueProvider } from "../../analysis";
import type { VisionAnalyzer } from "../../analysis";
import { TagTranslationProvider } from "../../translation";
import { PromptBasketProvider } from "../basket/PromptBasketProvider";
import { InspectorProvider } from "../gallery/InspectorProvider";
import { FilterProvider } from "../vault/FilterProvider";
import { OverlayFocusProvider } from "./OverlayFocus";

export type Answer = (args: Record<string, unknown>) => unknown;

export interface TestBackend {
  calls: { command: string; args: Record<string, unknown> }[];
  callsOf: (command: string) => Record<string, unknown>[];
}

/** Commands not listed answer null (settings unset, nothing stored). */
export function installBackend(answers: Record<string, Answer | unknown>): TestBackend {
  const calls: TestBackend["calls"] = [];
  setTransport({
    async invoke(command, argsJson) {
      const args = JSON.parse(argsJson) as Record<string, unknown>;
      calls.push({ command, args });
      const answer = answers[command];
      if (answer === undefined) return command.startsWith("list_") || command === "get_cached_tag_translations" ? [] : null;
      return typeof answer === "function" ? await (answer as Answer)(args) : answer;
    },
    listen: async () => () => undefined,
  });
  return { calls, callsOf: (command) => calls.filter((c) => c.command === command).map((c) => c.args) };
}

export function LibraryProviders({
  children,
  client,
  analyzer,
}: {
  children: ReactNode;
  client: QueryClient;
  analyzer?: VisionAnalyzer;
}) {
  return (
    <I18nProvider>
      <QueryClientProvider client={client}>
        <AppNavigationProvider>
          <ToastProvider>
            <DecomposeQueueProvider analyzer={analyzer}>
              <TagTranslationProvider>
                <FilterProvider>
                  <OverlayFocusProvider>
                    <PromptBasketProvider>
                      <InspectorProvider>{children}</InspectorProvider>
                    </PromptBasketProvider>
                  </OverlayFocusProvider>
                </FilterProvider>
              </TagTranslationProvider>
            </DecomposeQueueProvider>
            <ToastHost />
          </ToastProvider>
        </AppNavigationProvider>
      </QueryClientProvider>
    </I18nProvider>
  );
}

export function renderLibrary(ui: ReactElement, options: { analyzer?: VisionAnalyzer } = {}) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  return {
    client,
    ...render(
      <LibraryProviders client={client} analyzer={options.analyzer}>
        {ui}
      </LibraryProviders>,
    ),
  };
}

/** An analyzer whose calls wait until they are cancelled; records each request. */
export function waitingAnalyzer() {
  const requests: { sourceImageId: string; kind: "decompose" | "deepen"; category?: string }[] = [];
  const wait = (signal: AbortSignal) =>
    new Promise<never>((_, reject) => signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
  const analyzer: VisionAnalyzer = {
    decompose: (request, signal) => {
      requests.push({ sourceImageId: request.sourceImageId, kind: "decompose" });
      return wait(signal);
    },
    deepen: (request, signal) => {
      requests.push({ sourceImageId: request.sourceImageId, kind: "deepen", category: request.category });
      return wait(signal);
    },
  };
  return { analyzer, requests };
}
