// Shared wrapper of the template and insights component tests.
import type { ReactNode } from "react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";

import { I18nProvider } from "../../../shared/i18n";
import { ToastHost, ToastProvider } from "../../../shared/ui";
import type { PromptTemplate, TemplateFolder } from "../../../ipc/bindings.generated";
import { PromptBasketProvider } from "../basket";

export function makeWrapper() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  return function Wrapper({ children }: { children: ReactNode }) {
    return (
      <QueryClientProvider client={client}>
        <I18nProvider>
          <ToastProvider>
            <PromptBasketProvider>
              {children}
              <ToastHost />
            </PromptBasketProvider>
          </ToastProvider>
        </I18nProvider>
      </QueryClientProvider>
    );
  };
}

export function makeTemplate(overrides: Partial<PromptTemplate> = {}): PromptTemplate {
  return {
    id: "t1",
    title: "Golden hour",
    description: null,
    tags: [],
    variables: [],
    folderId: null,
    personaId: null,
    createdAt: "2026-01-02 03:04:05",
    updatedAt: "2026-01-02 03:04:05",
    localUpdatedAt: "2026-01-02 03:04:05",
    isDeleted: false,
    ...overrides,
  };
}

export function makeFolder(id: string, name: string, parentId: string | null = null): TemplateFolder {
  return {
    id,
    name,
    parentId,
    createdAt: "2026-01-01 00:00:00",
    updatedAt: "2026-01-01 00:00:00",
    localUpdatedAt: "2026-01-01 00:00:00",
    isDeleted: false,
  };
}
