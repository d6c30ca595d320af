// Whether the running Ollama server is new enough to load a model.

export interface ParsedVersion {
  major: number;
  minor: number;
  patch: number;
  prerelease: string | null;
}

export type OllamaVersionCheck =
  | { status: "ok" }
  | { status: "unknown" }
  | { status: "outdated"; installed: string; required: string };

const VERSION_PATTERN = /^v?(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$/;

export function parseVersion(text: string | null | undefined): ParsedVersion | null {
  if (typeof text !== "string") return null;
  const match = VERSION_PATTERN.exec(text.trim());
  if (!match) return null;
  return {
    major: Number(match[1]),
    minor: Number(match[2]),
    patch: Number(match[3]),
    prerelease: match[4] ?? null,
  };
}

const prereleaseCollator = new Intl.Collator("en", { numeric: true });

function compareVersions(a: ParsedVersion, b: ParsedVersion): number {
  const core = a.major - b.major || a.minor - b.minor || a.patch - b.patch;
  if (core !== 0) return core;
  if (a.prerelease === b.prerelease) return 0;
  // A release ranks above any of its pre-releases.
  if (a.prerelease === null) return 1;
  if (b.prerelease === null) return -1;
  return prereleaseCollator.compare(a.prerelease, b.prerelease);
}

const withoutV = (text: string) => text.trim().replace(/^v/, "");

export function checkOllamaVersion(
  installed: string | null | undefined,
  required: string | null | undefined,
): OllamaVersionCheck {
  const requiredVersion = parseVersion(required);
  if (requiredVersion === null) return { status: "ok" };
  const installedVersion = parseVersion(installed);
  if (installedVersion === null) return { status: "unknown" };
  if (compareVersions(installedVersion, requiredVersion) >= 0) return { status: "ok" };
  return { status: "outdated", installed: withoutV(installed!), required: withoutV(required!) };
}
