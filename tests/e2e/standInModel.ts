// A tiny stand-in for the multilingual sentence-embedding model, in the form
// the embedding library downloads from a model hub: config.json,
// tokenizer.json, tokenizer_config.json and onnx/model_quantized.onnx. Each
// word of a small vocabulary maps to a fixed vector (an ONNX Gather over an
// embedding table), and a word and its translations share one vector, so a
// query in another language lands on the matching English tags.
import { createServer, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

// ---------------------------------------------------------------------------
// A minimal protocol-buffer writer, enough for an ONNX model.

type Field = Uint8Array;

function varint(value: number | bigint): number[] {
  let v = BigInt(value);
  if (v < 0n) v += 1n << 64n;
  const out: number[] = [];
  do {
    let byte = Number(v & 0x7fn);
    v >>= 7n;
    if (v !== 0n) byte |= 0x80;
    out.push(byte);
  } while (v !== 0n);
  return out;
}

const concat = (parts: readonly Uint8Array[]): Uint8Array => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
};

const intField = (field: number, value: number | bigint): Field => Uint8Array.from([...varint(field << 3), ...varint(value)]);
const bytesField = (field: number, bytes: Uint8Array): Field =>
  concat([Uint8Array.from([...varint((field << 3) | 2), ...varint(bytes.length)]), bytes]);
const stringField = (field: number, text: string): Field => bytesField(field, new TextEncoder().encode(text));
const message = (field: number, ...parts: Field[]): Field => bytesField(field, concat(parts));

const FLOAT = 1;
const INT64 = 7;

function tensor(field: number, name: string, type: number, dims: number[], raw: Uint8Array): Field {
  return message(field, ...dims.map((d) => intField(1, d)), intField(2, type), stringField(8, name), bytesField(9, raw));
}

function valueInfo(field: number, name: string, type: number, dims: (number | string)[]): Field {
  const shape = dims.map((d) => message(1, typeof d === "number" ? intField(1, d) : stringField(2, d)));
  return message(field, stringField(1, name), message(2, message(1, intField(1, type), message(2, ...shape))));
}

function node(op: string, inputs: string[], outputs: string[], attributes: Field[] = []): Field {
  return message(
    1,
    ...inputs.map((i) => stringField(1, i)),
    ...outputs.map((o) => stringField(2, o)),
    stringField(3, `${op}_${outputs[0]}`),
    stringField(4, op),
    ...attributes,
  );
}

const intAttribute = (name: string, value: number): Field => message(5, stringField(1, name), intField(20, 2), intField(3, value));

/** The graph's name, stored in the model file: finds the file where a cache keeps it. */
export const STAND_IN_MODEL_MARKER = "stand_in_embedding";

/** An ONNX model: last_hidden_state = table[input_ids] × attention_mask. */
export function embeddingOnnx(table: Float32Array[], dim: number): Uint8Array {
  const rows = new Float32Array(table.length * dim);
  table.forEach((row, i) => rows.set(row, i * dim));
  const axes = new BigInt64Array([2n]);
  const graph = message(
    7,
    node("Gather", ["embeddings", "input_ids"], ["gathered"]),
    node("Cast", ["attention_mask"], ["mask_float"], [intAttribute("to", FLOAT)]),
    node("Unsqueeze", ["mask_float", "mask_axes"], ["mask_3d"]),
    node("Mul", ["gathered", "mask_3d"], ["last_hidden_state"]),
    stringField(2, STAND_IN_MODEL_MARKER),
    tensor(5, "embeddings", FLOAT, [table.length, dim], new Uint8Array(rows.buffer)),
    tensor(5, "mask_axes", INT64, [1], new Uint8Array(axes.buffer)),
    valueInfo(11, "input_ids", INT64, ["batch_size", "sequence_length"]),
    valueInfo(11, "attention_mask", INT64, ["batch_size", "sequence_length"]),
    valueInfo(12, "last_hidden_state", FLOAT, ["batch_size", "sequence_length", dim]),
  );
  return concat([intField(1, 8), stringField(2, "corvana-tests"), graph, message(8, stringField(1, ""), intField(2, 13))]);
}

// ---------------------------------------------------------------------------
// The vocabulary: concepts, and the words (in several languages) that mean them.

const CONCEPTS = ["curly", "straight", "hair", "red", "dress", "blue", "sky", "smile", "unknown"] as const;
type Concept = (typeof CONCEPTS)[number];

const WORDS: Record<string, Concept[]> = {
  curly: ["curly"],
  straight: ["straight"],
  hair: ["hair"],
  red: ["red"],
  dress: ["dress"],
  blue: ["blue"],
  sky: ["sky"],
  smiling: ["smile"],
  // Korean, Spanish and Japanese words for the same things.
  곱슬머리: ["curly", "hair"],
  생머리: ["straight", "hair"],
  빨간: ["red"],
  드레스: ["dress"],
  하늘: ["sky"],
  미소: ["smile"],
  rizado: ["curly"],
  pelo: ["hair"],
  vestido: ["dress"],
  rojo: ["red"],
  巻き毛: ["curly", "hair"],
};

/** The model files, by their path under the model's folder on the hub. */
export function standInModelFiles(): Map<string, Uint8Array> {
  const dim = CONCEPTS.length;
  const vocab: Record<string, number> = {};
  const table: Float32Array[] = [];
  const add = (token: string, concepts: readonly Concept[]) => {
    vocab[token] = table.length;
    const row = new Float32Array(dim);
    for (const concept of concepts) row[CONCEPTS.indexOf(concept)] = 1;
    table.push(row);
  };
  // Prefixes and padding add nothing; an unknown word points nowhere near a tag.
  add("[PAD]", []);
  add("[UNK]", ["unknown"]);
  add("passage:", []);
  add("query:", []);
  for (const [word, concepts] of Object.entries(WORDS)) add(word, concepts);

  const special = (id: number, content: string) => ({
    id,
    content,
    single_word: false,
    lstrip: false,
    rstrip: false,
    normalized: false,
    special: true,
  });
  const json = (value: unknown) => new TextEncoder().encode(JSON.stringify(value));
  return new Map([
    [
      "config.json",
      json({ model_type: "bert", architectures: ["BertModel"], hidden_size: dim, vocab_size: table.length, pad_token_id: 0 }),
    ],
    [
      "tokenizer.json",
      json({
        version: "1.0",
        truncation: null,
        padding: null,
        added_tokens: [special(0, "[PAD]"), special(1, "[UNK]")],
        normalizer: { type: "Lowercase" },
        pre_tokenizer: { type: "WhitespaceSplit" },
        post_processor: null,
        decoder: null,
        model: { type: "WordPiece", unk_token: "[UNK]", continuing_subword_prefix: "##", max_input_chars_per_word: 100, vocab },
      }),
    ],
    [
      "tokenizer_config.json",
      json({ tokenizer_class: "BertTokenizer", pad_token: "[PAD]", unk_token: "[UNK]", model_max_length: 512 }),
    ],
    ["onnx/model_quantized.onnx", embeddingOnnx(table, dim)],
  ]);
}

// ---------------------------------------------------------------------------
// The hub: serves the files at "<model id>/resolve/main/<path>" and counts requests.

export interface StandInHub {
  origin: string;
  /** Every request, as "METHOD path", with the origin of the page that sent it (its Origin header). */
  requests: { request: string; from: string | undefined }[];
  /**
   * The requests that pages of one origin sent, as "METHOD path". Other tests
   * running meanwhile may load their pages' model from the same stand-in.
   */
  requestsFrom(pageOrigin: string): string[];
  /** The next GET of this file (path under the model's folder) gets bytes that are not the model. */
  damageOnce(file: string): void;
  /** While true, every request is taken and never answered (a hub that hangs). */
  hang: boolean;
  close(): Promise<void>;
}

/** A stand-in hub on an ephemeral loopback port: the tests hand its address to the host at run time. */
export async function startStandInHub(modelId: string): Promise<StandInHub> {
  const files = standInModelFiles();
  const requests: StandInHub["requests"] = [];
  const damaged = new Set<string>();
  const prefix = `/${modelId}/resolve/main/`;
  const held = new Set<ServerResponse>();
  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    requests.push({ request: `${req.method} ${path}`, from: req.headers.origin });
    if (hub.hang) {
      held.add(res);
      return;
    }
    // The page fetches across origins: the app's own page, or the browser host's.
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Expose-Headers", "Content-Length, ETag");
    const file = path.startsWith(prefix) ? decodeURIComponent(path.slice(prefix.length)) : "";
    let body = files.get(file);
    if (body !== undefined && req.method === "GET" && damaged.delete(file)) {
      // As long as the real file, so that only the runtime's reading of it finds the damage.
      body = new Uint8Array(body.length).fill(0x5a);
    }
    if (req.method === "OPTIONS") {
      res.setHeader("Access-Control-Allow-Headers", "*");
      res.writeHead(204).end();
    } else if (body === undefined) {
      res.writeHead(404, { "Content-Type": "text/plain" }).end("Entry not found");
    } else {
      res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": String(body.length) });
      res.end(req.method === "HEAD" ? undefined : Buffer.from(body));
    }
  });
  await new Promise<void>((done, fail) => {
    server.once("error", (error) => fail(new Error(`The stand-in model hub cannot listen on 127.0.0.1: ${String(error)}`)));
    server.listen(0, "127.0.0.1", () => done());
  });
  const { port } = server.address() as AddressInfo;
  const hub: StandInHub = {
    origin: `http://127.0.0.1:${port}`,
    requests,
    requestsFrom: (pageOrigin) => requests.filter((r) => r.from === pageOrigin).map((r) => r.request),
    damageOnce: (file) => void damaged.add(file),
    hang: false,
    close: () =>
      new Promise<void>((done) => {
        for (const res of held) res.destroy();
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
  return hub;
}
