// What the transfer pools need of a drive client and of the run around them.

import type { SyncRecordDto } from "../../../ipc/bindings.generated";

/** The drive operations the pools use; every drive client has them. */
export interface TransferClient {
  listAllFiles(accessToken: string): Promise<Array<{ id: string; name: string }>>;
  uploadBlob(accessToken: string, name: string, bytes: Uint8Array, knownId: string | null): Promise<string>;
  downloadBlob(accessToken: string, id: string): Promise<Uint8Array>;
  deleteFile(accessToken: string, id: string): Promise<void>;
}

/** The provider's checkpoints by path, read once per run; writes go to the back end first. */
export interface CheckpointStore {
  map: Map<string, SyncRecordDto>;
  write(record: SyncRecordDto): Promise<void>;
}

export interface TransferContext {
  client: TransferClient;
  getAccessToken: () => Promise<string>;
  encrypt: (bytes: Uint8Array) => Promise<Uint8Array>;
  decrypt: (bytes: Uint8Array) => Promise<Uint8Array>;
  checkpoints: CheckpointStore;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  random?: () => number;
}

/** Every encrypted object is its plain bytes plus the IV and the tag. */
export { ENVELOPE_OVERHEAD } from "../crypto";
