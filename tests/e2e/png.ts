// Small PNG pictures made in memory, for tests that import them into a host.
import { constants, createDeflate, deflateSync } from "node:zlib";

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const typed = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typed));
  return Buffer.concat([length, typed, crc]);
}

/** A plain RGB picture, larger than a thumbnail so the host makes one. */
export function png(width: number, height: number, rgb: [number, number, number]): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set(rgb, 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/**
 * A picture bomb: a PNG declaring `width` x `height` 8-bit RGB pixels, all of
 * them zeros. With every row present it is valid and complete, and deflate
 * packs it about a thousand to one (20000 x 20000 in 1.1 MB); with only
 * `rows` rows it is a few hundred bytes that still declare the whole size.
 * The rows are deflated as a stream, so nothing near the decoded size is
 * ever held here. `label` goes into a text chunk, to tell files apart.
 */
export async function zeroPng(width: number, height: number, options: { rows?: number; label?: string } = {}): Promise<Buffer> {
  const rows = options.rows ?? height;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const deflate = createDeflate({ level: constants.Z_BEST_COMPRESSION });
  const packed: Buffer[] = [];
  deflate.on("data", (c: Buffer) => packed.push(c));
  const done = new Promise<void>((resolve, reject) => {
    deflate.on("end", resolve);
    deflate.on("error", reject);
  });
  const rowBytes = 1 + width * 3;
  const perWrite = Math.max(1, Math.floor((8 << 20) / rowBytes));
  const block = Buffer.alloc(rowBytes * perWrite);
  for (let written = 0; written < rows; written += perWrite) {
    const n = Math.min(perWrite, rows - written);
    if (!deflate.write(n === perWrite ? block : block.subarray(0, rowBytes * n))) {
      await new Promise((resolve) => deflate.once("drain", resolve));
    }
  }
  deflate.end();
  await done;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    ...(options.label ? [chunk("tEXt", Buffer.from(`Comment\0${options.label}`, "latin1"))] : []),
    chunk("IDAT", Buffer.concat(packed)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
