import { act, cleanup, render, screen } from "@testing-library/react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ReactNode } from "react";

import { I18nProvider } from "../../shared/i18n";
import { ToastProvider, useToast } from "../../shared/ui";
import { DecomposeQueueProvider, useDecomposeQueue, type DecomposeQueueValue } from "../analysis/DecomposeQueueProvider";
import { installFakeBackend } from "../analysis/fakeBackend";
import { createVisionAnalyzer } from "../analysis/visionAnalyzer";
import { startLoopbackServer, type LoopbackServer } from "../../testing/loopbackServer";
import { createErrorReporter, type ReportBody } from "./errorReporter";
import { forgetSecrets, maskKnownSecrets, maskSecretsInConsole, rememberSecret } from "../../shared/knownSecrets";

// A key with none of the well-known prefixes, as a self-hosted server may use.
const KEY = "team-gpu-7f3a9c21e8d4";

let server: LoopbackServer | null = null;
let backend: ReturnType<typeof installFakeBackend> | null = null;
afterEach(async () => {
  cleanup();
  backend?.uninstall();
  await server?.close();
  server = null;
  forgetSecrets();
});

function Toasts() {
  const { toasts } = useToast();
  return (
    <ul data-testid="toasts">
      {toasts.map((toast) => (
        <li key={toast.id}>{toast.message}</li>
      ))}
    </ul>
  );
}

function mount() {
  let queue!: DecomposeQueueValue;
  function Probe() {
    queue = useDecomposeQueue();
    return null;
  }
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={new QueryClient()}>
      <I18nProvider>
        <ToastProvider>{children}</ToastProvider>
      </I18nProvider>
    </QueryClientProvider>
  );
  render(
    <DecomposeQueueProvider analyzer={createVisionAnalyzer()}>
      <Probe />
      <Toasts />
    </DecomposeQueueProvider>,
    { wrapper },
  );
  return () => queue;
}

describe("API keys quoted back by a server", () => {
  it("are masked in the notice, the task's details, the error report and the console", async () => {
    server = await startLoopbackServer(() => ({
      status: 400,
      json: { error: { message: `Key ${KEY} is not allowed to use model gpu-vision`, type: "invalid_request_error" } },
    }));
    const settings: Record<string, string> = { custom_base_url: server.origin, custom_model: "gpu-vision" };
    backend = installFakeBackend({
      get_app_setting: ({ key }) => settings[key as string] ?? null,
      get_api_key: () => KEY,
      "plugin:fs|read_file": () => [137, 80, 78, 71, 1, 2, 3, 4],
      list_persona_source_image_mappings_by_image: () => [],
      list_personas: () => [],
    });
    const queue = mount();
    await act(() => queue().enqueueDecompose("img", "/data/images/img.png", "custom"));

    // The server did get the key: it was in use, and only its echo is masked.
    expect(server.requests[0]!.headers.authorization).toBe(`Bearer ${KEY}`);
    const task = queue().tasks.get("img")!;
    expect(task.status).toBe("error");
    expect(task.errorMessage).toContain("is not allowed to use model gpu-vision");
    const shown = [task.errorMessage, task.connectionError?.detail ?? "", screen.getByTestId("toasts").textContent];
    for (const text of shown) expect(text).not.toContain(KEY);

    const posted: ReportBody[] = [];
    const reporter = createErrorReporter({
      collector: { url: "https://collector.test/api/v1/events", projectKey: "k" },
      post: async (_collector, body) => {
        posted.push(body);
        return true;
      },
      development: false,
      storage: null,
      target: null,
    });
    reporter.setEnabled(true);
    const failure = Object.assign(new Error(`Bad request: key ${KEY} rejected`), {
      name: "AI_APICallError",
      statusCode: 400,
      responseBody: `{"error":"Key ${KEY} is not allowed"}`,
    });
    reporter.captureException(failure, { detail: `sent ${KEY}` });
    await vi.waitFor(() => expect(posted).toHaveLength(1));
    expect(JSON.stringify(posted[0])).not.toContain(KEY);
    expect(JSON.stringify(posted[0])).toContain("is not allowed");

    const written: unknown[][] = [];
    const fakeConsole = { error: () => {}, warn: (...args: unknown[]) => written.push(args), info: () => {}, log: () => {}, debug: () => {} };
    maskSecretsInConsole(fakeConsole as unknown as Console);
    fakeConsole.warn("Failed to translate a batch of tags:", failure);
    const [text, error] = written[0] as [string, Error];
    expect(text).toBe("Failed to translate a batch of tags:");
    expect(error.message).toBe("Bad request: key [REDACTED] rejected");
    expect(String(error.stack)).not.toContain(KEY);
  });

  it.each([
    ["a longer key containing a shorter one is masked whole", ["abcdef-123", "abcdef-123-extra"], "x abcdef-123-extra y", "x [REDACTED] y"],
    ["values too short to be keys are left alone", ["ollama", "abc"], "the abc of ollama", "the abc of ollama"],
    ["surrounding blanks are not part of the key", ["  spaced-key-99  "], "got spaced-key-99.", "got [REDACTED]."],
  ])("%s", (_label, keys, text, expected) => {
    for (const key of keys) rememberSecret(key);
    expect(maskKnownSecrets(text)).toBe(expected);
  });
});
