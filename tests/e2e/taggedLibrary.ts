// A library as an analysis leaves it: pictures of several shapes, each with
// tags in several categories and a subject type, so that the vault's tag
// cloud and category bar hold what a real library gives them. Seeded over the
// host's own routes: the pictures through the browser import, the tags as the
// analysis stores them.
import { randomUUID } from "node:crypto";

import { png } from "./png";
import { hostIpc, rawRequest, type ServeHost } from "./serveHost";

/** Tag pools per category; each picture takes a few tags of each pool. */
const POOLS: Record<string, readonly string[]> = {
  SUBJECT: [
    "young woman", "old man", "red fox", "city street", "lighthouse", "sports car", "tabby cat", "mountain lake",
    "knight in armour", "coffee cup", "paper lantern", "sailing boat",
  ],
  STYLE_MEDIUM: [
    "oil painting", "watercolor", "35mm photo", "pencil sketch", "digital art", "ink wash", "gouache", "pastel drawing",
    "3d render", "linocut",
  ],
  LIGHTING_COLOR: [
    "golden hour", "soft light", "rim light", "neon glow", "overcast", "candle light", "deep teal sky", "warm palette",
    "cold palette", "high contrast", "low key", "backlit",
  ],
  ENVIRONMENT: [
    "forest path", "rainy street", "snowy field", "desert dunes", "harbour", "old library", "rooftop garden",
    "market stall", "misty valley", "train station",
  ],
  COMPOSITION: [
    "close-up", "wide shot", "rule of thirds", "centered", "low angle", "bird's eye view", "symmetry",
    "leading lines", "shallow depth of field",
  ],
};

export const TAGGED_CATEGORIES = Object.keys(POOLS);

const SUBJECT_TYPES = ["PHOTO_PERSON", "ANIME_PERSON", "ANIMAL_CREATURE", "SCENERY_ARCH", "OBJECT_PRODUCT", "DIGITAL_3D"];

/** Picture shapes as width × height, landscape, portrait and square. */
const SHAPES: Array<[number, number]> = [
  [640, 420],
  [420, 600],
  [560, 560],
  [720, 405],
  [480, 640],
  [600, 450],
];

function answerOf<T>(what: string, status: number, body: string): T {
  if (status !== 200) throw new Error(`${what}: HTTP ${status} ${body}`);
  const value = JSON.parse(body) as unknown;
  if (value !== null && typeof value === "object" && "status" in value) {
    const result = value as { status: string; data?: T; error?: string };
    if (result.status === "error") throw new Error(`${what}: ${result.error}`);
    return result.data as T;
  }
  return value as T;
}

/**
 * Imports `count` pictures into the host and gives each tags in every
 * category of the pools and a subject type. Returns the ids of the pictures.
 */
export async function seedTaggedPictures(host: ServeHost, count: number): Promise<string[]> {
  const ids: string[] = [];
  for (let i = 0; i < count; i++) {
    const [width, height] = SHAPES[i % SHAPES.length]!;
    const query = new URLSearchParams({ name: `analysed-${i}.png`, importId: randomUUID() });
    const res = await rawRequest(
      host,
      "POST",
      `/import?${query.toString()}`,
      { Authorization: `Bearer ${host.token}`, "Content-Type": "application/octet-stream" },
      png(width, height, [(37 * i) % 256, (90 + 23 * i) % 256, (200 + 41 * i) % 256]),
    );
    const image = answerOf<{ id: string }>("import", res.status, res.body);
    const chunks = Object.entries(POOLS).map(([category, pool], c) => ({
      category,
      textEn: [0, 1, 2, 3].map((k) => pool[(i * 3 + c + k * 7) % pool.length]).join(", "),
      confidence: 0.9,
    }));
    await hostIpc(host, "save_prompt_chunks", { sourceImageId: image.id, chunks });
    await hostIpc(host, "update_source_image_subject_type", {
      id: image.id,
      subjectType: SUBJECT_TYPES[i % SUBJECT_TYPES.length],
      source: "model",
    });
    ids.push(image.id);
  }
  return ids;
}
