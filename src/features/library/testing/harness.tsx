// Test support: the providers the library views live under, and a fake back
// end answering per command name through the bridge's transport.

import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render } from "@testing-library/react";
import type { ReactElement, ReactNode } from "react";
import { afterEach } from "vitest";
import { I18nProvider } from "../../../shared/i18n";
import { AppNavigationProvider } from "../../../shared/navigation";
import { ToastHost, ToastProvider } from "../../../shared/ui";
import { setTransport, type IpcEventHandler } from "../../../ipc/bridge";
import type { SourceImage } from "../../../ipc/bindings.generated";
import { DecomposeQueueProvider } from "../../analysis/DecomposeQueueProvider";
import { SemanticSearchProvider, TagTranslationProvider } from "../../translation";
import { PromptBasketProvider } from "../basket";
import { InspectorProvider } from "../gallery/InspectorProvider";
import { PendingImportsProvider } from "../import/PendingImportsProvider";
import { RecentlyAddedProvider } from "../import/RecentlyAddedProvider";
import { TagCopyProvider } from "../tags/TagCopyProvider";
import { FilterProvider } from "../vault/FilterProvider";

// Without Vitest globals, Testing Library cannot unmount between tests by itself.
afterEach(() => cleanup());

export type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeBackend {
  calls: { command: string; args: Record<string, unknown> }[];
  emit: (event: string, payload: unknown) => void;
  callsOf: (command: string) => Record<string, unknown>[];
}

/** Answers commands by name; an unknown command fails like the host does. */
export function installFakeBackend(answers: Record<string, Answer>): FakeBackend {
  const calls: FakeBackend["calls"] = [];
  const handlers = new Map<string, Set<IpcEventHandler>>();
  setTransport({
    invoke: async (command, argsJson) => {
      const args = JSON.parse(argsJson) as Record<string, unknown>;
      calls.push({ command, args });
      const answer = answers[command];
      if (!answer) throw `Command ${command} not found`;
      return answer(args);
    },
    listen: async (event, handler) => {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
  });
  return {
    calls,
    emit: (event, payload) => {
      for (const handler of handlers.get(event) ?? []) handler({ event, payload });
    },
    callsOf: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
  };
}

export function makeImage(id: string, extra: Partial<SourceImage> = {}): SourceImage {
  return {
    id,
    imageLocalPath: `/data/images/${id}.png`,
    thumbnailLocalPath: null,
    width: 100,
    height: 100,
    fileSizeBytes: 1000,
    originalName: `${id}.png`,
    metadata: null,
    subjectType: null,
    subjectTypeSource: null,
    createdAt: "2026-01-02 03:04:05",
    localUpdatedAt: "2026-01-02 03:04:05",
    isDeleted: false,
    isDemo: false,
    ...extra,
  } as SourceImage;
}

export function LibraryProviders({ children, client }: { children: ReactNode; client: QueryClient }) {
  return (
    <QueryClientProvider client={client}>
      <I18nProvider>
        <ToastProvider>
          <AppNavigationProvider>
            <DecomposeQueueProvider>
            <TagTranslationProvider>
            <SemanticSearchProvider>
              <FilterProvider>
                <PendingImportsProvider>
                  <RecentlyAddedProvider>
                    <InspectorProvider>
                      <PromptBasketProvider>
                        <TagCopyProvider>
                          {children}
                          <ToastHost />
                        </TagCopyProvider>
                      </PromptBasketProvider>
                    </InspectorProvider>
                  </RecentlyAddedProvider>
                </PendingImportsProvider>
              </FilterProvider>
            </SemanticSearchProvider>
            </TagTranslationProvider>
            </DecomposeQueueProvider>
          </AppNavigationProvider>
        </ToastProvider>
      </I18nProvider>
    </QueryClientProvider>
  );
}

export function newTestQueryClient(): QueryClient {
  return new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
}

export function renderInLibrary(ui: ReactElement, client: QueryClient = newTestQueryClient()) {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <LibraryProviders client={client}>{children}</LibraryProviders>
  );
  return { client, ...render(ui, { wrapper }) };
}
