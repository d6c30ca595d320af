export interface OllamaStatus {
  running: boolean;
  version?: string;
}

export interface OllamaInstalledModel {
  name: string;
  sizeBytes: number;
  digest: string;
  modifiedAt: string;
  family?: string;
  families?: string[];
}

export interface OllamaPullProgress {
  status: string;
  total?: number;
  completed?: number;
}

export async function getOllamaStatus(_baseUrl: string): Promise<OllamaStatus> {
  return { running: false };
}

export async function listOllamaModels(_baseUrl: string): Promise<OllamaInstalledModel[]> {
  return [];
}

export async function pullOllamaModel(
  _baseUrl: string,
  _name: string,
  _onProgress: (progress: OllamaPullProgress) => void,
  _signal?: AbortSignal,
): Promise<void> {}
