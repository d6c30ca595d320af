import { QueryClientProvider } from "@tanstack/react-query";
import { lazy, Suspense, type ReactNode } from "react";

import { DecomposeQueueProvider, UnsupportedModelDialog } from "../features/analysis";
import { InspectorProvider } from "../features/library/gallery";
import { PendingImportsProvider } from "../features/library/import/PendingImportsProvider";
import { RecentlyAddedProvider } from "../features/library/import/RecentlyAddedProvider";
import { ImageInspectorHost, OverlayFocusProvider } from "../features/library/inspector";
import { PromptBasketProvider } from "../features/library/basket";
import { PromptDock } from "../features/library/dock";
import { TagMenuProvider } from "../features/library/tags";
import { FilterProvider, VaultPage } from "../features/library/vault";
import { OllamaPullProvider } from "../features/settings/ollama/OllamaPullProvider";
import { AutoSyncScheduler, SYNC_PROVIDERS, SyncAutoResume } from "../features/sync";
import { SemanticSearchProvider, TagTranslationProvider } from "../features/translation";
import { AppShell } from "./AppShell";
import { BackgroundTasksPanel, BackgroundTaskSources } from "./backgroundTasks/BackgroundTasksPanel";
import { ErrorBoundary } from "./ErrorBoundary";
import { HostGoneNotice } from "./HostGoneNotice";
import { I18nProvider } from "../shared/i18n";
import { AppNavigationProvider, useAppNavigation, type AppView } from "../shared/navigation";
import { OnboardingHost } from "./onboarding/Onboarding";
import { queryClient } from "../shared/queryClient";
import { useStartupEffects } from "./startupEffects";
import { RecoveryNotices } from "./RecoveryNotices";
import { SyncCloseGuard } from "./SyncCloseGuard";
import { ToastHost, ToastProvider } from "../shared/ui";

// The views other than the vault load on first use, so that the script the
// page parses before the vault opens stays small.
const PersonaDetailPage = lazy(() =>
  import("../features/library/personas/PersonaPage").then((m) => ({ default: m.PersonaDetailPage })),
);
const PromptTemplatesPage = lazy(() =>
  import("../features/library/templates/PromptTemplatesPage").then((m) => ({ default: m.PromptTemplatesPage })),
);
const TagInsightsPage = lazy(() =>
  import("../features/library/insights/TagInsightsPage").then((m) => ({ default: m.TagInsightsPage })),
);
const SettingsView = lazy(() =>
  import("../features/settings/SettingsView").then((m) => ({ default: m.SettingsView })),
);

/** The view for a navigation value. */
function CurrentView({ view }: { view: AppView }): ReactNode {
  switch (view.name) {
    case "all-vault":
      return <VaultPage filter={view.filter} />;
    case "persona-detail":
      return <PersonaDetailPage personaId={view.personaId} />;
    case "prompt-templates":
      return <PromptTemplatesPage />;
    case "tag-insights":
      return <TagInsightsPage />;
    case "settings":
      return <SettingsView target={view.target} />;
  }
}

export function AppContent() {
  const { view, setView } = useAppNavigation();
  useStartupEffects();
  return (
    <ToastProvider>
      <TagMenuProvider>
        <DecomposeQueueProvider>
          <OllamaPullProvider>
            <RecentlyAddedProvider>
              <PendingImportsProvider>
                <SemanticSearchProvider>
                  <TagTranslationProvider>
                    <FilterProvider>
                      <OverlayFocusProvider>
                        <PromptBasketProvider>
                          <InspectorProvider>
                            <AppShell currentView={view} onNavigate={setView}>
                              {/* Navigation runs in a transition: while a view's code loads, the
                                  one on screen stays (dimmed) instead of a placeholder. */}
                              <Suspense fallback={null}>
                                {/* A fresh boundary per view name: moving away forgets a failure. */}
                                <ErrorBoundary key={view.name} scope={view.name}>
                                  <CurrentView view={view} />
                                </ErrorBoundary>
                              </Suspense>
                            </AppShell>
                            <ImageInspectorHost />
                            <ErrorBoundary scope="onboarding" fallback={null}>
                              <OnboardingHost />
                            </ErrorBoundary>
                            {SYNC_PROVIDERS.map((provider) => (
                              <SyncAutoResume key={provider.id} provider={provider.id} />
                            ))}
                            {SYNC_PROVIDERS.map((provider) => (
                              <AutoSyncScheduler key={provider.id} provider={provider.id} />
                            ))}
                            <BackgroundTaskSources />
                            <SyncCloseGuard />
                            <RecoveryNotices />
                          </InspectorProvider>
                          <PromptDock />
                        </PromptBasketProvider>
                      </OverlayFocusProvider>
                    </FilterProvider>
                  </TagTranslationProvider>
                </SemanticSearchProvider>
              </PendingImportsProvider>
              <BackgroundTasksPanel />
              <ToastHost />
              <UnsupportedModelDialog />
            </RecentlyAddedProvider>
          </OllamaPullProvider>
        </DecomposeQueueProvider>
      </TagMenuProvider>
    </ToastProvider>
  );
}

export function AppRoot() {
  return (
    <ErrorBoundary scope="app">
      <I18nProvider>
        <QueryClientProvider client={queryClient}>
          <AppNavigationProvider>
            <AppContent />
          </AppNavigationProvider>
          <HostGoneNotice />
        </QueryClientProvider>
      </I18nProvider>
    </ErrorBoundary>
  );
}
