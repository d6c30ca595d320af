// A stand-in Ollama server on loopback for tests that analyse pictures in a browser.
import { startLoopbackServer, type LoopbackServer } from "../../src/testing/loopbackServer";

const TAG_KEYS = [
  "subject", "facial_features", "hair_style", "skin_makeup", "style_medium", "action_pose",
  "attire_details", "environment", "lighting_color", "render_style", "material_texture", "composition",
  "typeface_style", "color_palette", "layout_composition", "iconography", "architectural_style",
];
export const ANALYSIS = {
  subject_type: "SCENERY_ARCH",
  tags: {
    ...Object.fromEntries(TAG_KEYS.map((key) => [key, [] as string[]])),
    lighting_color: ["golden hour glow"],
    environment: ["deep teal sky"],
  },
};

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-headers": "*",
  "access-control-allow-methods": "GET, POST, OPTIONS",
};

/**
 * Ollama as the page sees it: one vision model installed, and its Responses
 * endpoint, which answers after `delayMs` (so a batch of analyses can be watched).
 */
export function startFakeOllama(
  delayMs = 0,
  options: { /** Models whose calls fail with 500, as a server that cannot run them. */ failModels?: string[] } = {},
): Promise<LoopbackServer> {
  return startLoopbackServer(async (request) => {
    if (request.method === "OPTIONS") return { status: 204, headers: CORS };
    if (request.path === "/v1/responses" && options.failModels?.length) {
      const model = (JSON.parse(request.body || "{}") as { model?: string }).model ?? "";
      if (options.failModels.includes(model)) return { status: 500, json: { error: "model runner stopped" }, headers: CORS };
    }
    if (request.path === "/v1/responses" && delayMs > 0) await new Promise((done) => setTimeout(done, delayMs));
    switch (request.path) {
      case "/api/version":
        return { json: { version: "0.9.0" }, headers: CORS };
      case "/api/tags":
        return { json: { models: [{ name: "llava:7b", size: 4_000 }] }, headers: CORS };
      case "/api/ps":
        return { json: { models: [] }, headers: CORS };
      case "/api/generate":
        return { json: { done: true }, headers: CORS };
      case "/v1/responses":
        return {
          headers: CORS,
          json: {
            id: "r",
            object: "response",
            created_at: 1,
            status: "completed",
            model: (JSON.parse(request.body) as { model: string }).model,
            output: [
              {
                type: "message",
                id: "m",
                role: "assistant",
                status: "completed",
                content: [{ type: "output_text", text: JSON.stringify(ANALYSIS), annotations: [] }],
              },
            ],
            usage: { input_tokens: 10, output_tokens: 5, total_tokens: 15 },
          },
        };
      default:
        return { status: 404, headers: CORS };
    }
  });
}
