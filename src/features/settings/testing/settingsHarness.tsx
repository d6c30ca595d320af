// Test harness for the settings pages: a fake back end answering per command
// name, and the providers the pages expect around them.
import type { ReactNode } from "react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";

import { I18nProvider } from "../../../shared/i18n";
import { ToastHost, ToastProvider } from "../../../shared/ui";
import { setTransport } from "../../../ipc/bridge";
import { OllamaPullProvider } from "../ollama/OllamaPullProvider";

export interface FakeBackend {
  settings: Map<string, string>;
  apiKeys: Map<string, string>;
  calls: { command: string; args: Record<string, unknown> }[];
  /** Per-command overrides: return a value, or throw a string for a failed command. */
  handlers: Record<string, (args: Record<string, unknown>) => unknown>;
}

export function installFakeBackend(initial: {
  settings?: Record<string, string>;
  apiKeys?: Record<string, string>;
} = {}): FakeBackend {
  const backend: FakeBackend = {
    settings: new Map(Object.entries(initial.settings ?? {})),
    apiKeys: new Map(Object.entries(initial.apiKeys ?? {})),
    calls: [],
    handlers: {},
  };
  const answer = (command: string, args: Record<string, unknown>): unknown => {
    const override = backend.handlers[command];
    if (override) return override(args);
    switch (command) {
      case "get_app_setting":
        return backend.settings.get(args.key as string) ?? null;
      case "set_app_setting":
        backend.settings.set(args.key as string, args.value as string);
        return null;
      case "has_api_key":
        return backend.apiKeys.has(args.provider as string);
      case "get_api_key":
        return backend.apiKeys.get(args.provider as string) ?? null;
      case "set_api_key":
        backend.apiKeys.set(args.provider as string, args.apiKey as string);
        return null;
      case "delete_api_key":
        backend.apiKeys.delete(args.provider as string);
        return null;
      case "get_available_disk_gb":
        return 100;
      case "get_system_specs":
        return { os: "Linux", cpuCores: 8, totalRamGb: 32, availableDiskGb: 100 };
      default:
        return null;
    }
  };
  setTransport({
    async invoke(command, argsJson) {
      const args = JSON.parse(argsJson) as Record<string, unknown>;
      backend.calls.push({ command, args });
      return answer(command, args);
    },
    async listen() {
      return () => {};
    },
  });
  return backend;
}

export function settingWrites(backend: FakeBackend, key?: string) {
  return backend.calls
    .filter((call) => call.command === "set_app_setting" && (key === undefined || call.args.key === key))
    .map((call) => [call.args.key, call.args.value]);
}

export function renderWithProviders(ui: ReactNode) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  // As a wrapper, so that `rerender` keeps the providers (and their state).
  const Wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={client}>
      <I18nProvider>
        <ToastProvider>
          <OllamaPullProvider>{children}</OllamaPullProvider>
          <ToastHost />
        </ToastProvider>
      </I18nProvider>
    </QueryClientProvider>
  );
  const result = render(ui, { wrapper: Wrapper });
  return { ...result, client };
}
