// Renders a component inside the providers the settings pages, the
// onboarding and the background-task panel use.

import type { ReactNode } from "react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";

import { I18nProvider } from "../../../shared/i18n";
import { AppNavigationProvider, useAppNavigation, type AppView } from "../../../shared/navigation";
import { ToastHost, ToastProvider } from "../../../shared/ui";

export function testQueryClient(): QueryClient {
  // No repeats: a failed read in a test should fail at once.
  return new QueryClient({
    defaultOptions: { queries: { retry: false }, mutations: { retry: false } },
  });
}

export interface RenderOptions {
  client?: QueryClient;
  /** Called with the current view on every render, so tests can see navigation. */
  onView?: (view: AppView) => void;
}

function ViewSpy({ onView }: { onView: (view: AppView) => void }) {
  onView(useAppNavigation().view);
  return null;
}

export function renderWithProviders(ui: ReactNode, options: RenderOptions = {}) {
  const client = options.client ?? testQueryClient();
  const onView = options.onView;
  // A wrapper, so that rerender keeps the providers and their state.
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <I18nProvider>
        <ToastProvider>
          <AppNavigationProvider>
            {onView && <ViewSpy onView={onView} />}
            {children}
          </AppNavigationProvider>
          <ToastHost />
        </ToastProvider>
      </I18nProvider>
    </QueryClientProvider>
  );
  const result = render(ui, { wrapper });
  return { ...result, client };
}
