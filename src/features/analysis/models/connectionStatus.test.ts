import { afterEach, describe, expect, it } from "vitest";

import { installFakeBackend } from "../fakeBackend";
import { startLoopbackServer, type LoopbackServer } from "../../../testing/loopbackServer";
import { connectionStatus } from "../useVisionProviderStatus";

let server: LoopbackServer | null = null;
afterEach(async () => {
  await server?.close();
  server = null;
});

function backend(settings: Record<string, string>, hasKey: boolean) {
  installFakeBackend({
    get_app_setting: ({ key }) => settings[key as string] ?? null,
    has_api_key: () => hasKey,
  });
}

describe("connection status read outside the views", () => {
  it("asks the Ollama server and names the model", async () => {
    server = await startLoopbackServer((r) => (r.path === "/api/version" ? { json: { version: "0.9.0" } } : { status: 404 }));
    backend({ vision_provider: "ollama", ollama_base_url: server.origin, ollama_model: "moondream" }, false);
    await expect(connectionStatus()).resolves.toEqual({ tier: "local", connected: true, label: "Local · Ollama / moondream" });
  });

  it.each([
    [{ vision_provider: "ollama", ollama_base_url: "http://127.0.0.1:9" }, false, "Local · Disconnected"],
    [{ vision_provider: "anthropic", anthropic_model: "claude-haiku-5-5" }, true, "Cloud · Anthropic / claude-haiku-5-5"],
    [{}, false, "Cloud · Missing Key"],
  ])("%j with a key %s reads %s", async (settings, hasKey, label) => {
    backend(settings, hasKey);
    expect((await connectionStatus()).label).toBe(label);
  });
});
