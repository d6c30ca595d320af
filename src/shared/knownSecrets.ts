// The literal values of the API keys this page has used. A server may quote a
// key back in its error text, and a key need not look like one (no "sk-" or
// "AIza" prefix), so every text that is shown, logged or reported is also
// searched for these exact values. They live in memory only, for the life of
// the page.

export const MASKED_SECRET = "[REDACTED]";

// Shorter values would mask ordinary words; no real key is this short.
const MIN_SECRET_LENGTH = 8;

const secrets = new Set<string>();
// Longest first, so that a key containing another is masked whole.
let ordered: string[] = [];

export function rememberSecret(value: string | null | undefined): void {
  const secret = value?.trim() ?? "";
  if (secret.length < MIN_SECRET_LENGTH || secrets.has(secret)) return;
  secrets.add(secret);
  ordered = [...secrets].sort((a, b) => b.length - a.length);
}

/** For tests: forgets every remembered value. */
export function forgetSecrets(): void {
  secrets.clear();
  ordered = [];
}

/** The text with every remembered key replaced. */
export function maskKnownSecrets(text: string): string {
  let out = text;
  for (const secret of ordered) {
    if (out.includes(secret)) out = out.split(secret).join(MASKED_SECRET);
  }
  return out;
}

function maskArgument(value: unknown): unknown {
  if (typeof value === "string") return maskKnownSecrets(value);
  if (value instanceof Error) {
    const message = maskKnownSecrets(value.message);
    const stack = value.stack === undefined ? undefined : maskKnownSecrets(value.stack);
    if (message === value.message && stack === value.stack) return value;
    const copy = new Error(message);
    copy.name = value.name;
    copy.stack = stack;
    return copy;
  }
  return value;
}

const CONSOLE_METHODS = ["error", "warn", "info", "log", "debug"] as const;
let consoleMasked = false;

/** Masks remembered keys in what the page writes to its console (texts and errors). */
export function maskSecretsInConsole(target: Console = console): void {
  if (target === console) {
    if (consoleMasked) return;
    consoleMasked = true;
  }
  for (const method of CONSOLE_METHODS) {
    const original = target[method].bind(target);
    target[method] = (...args: unknown[]) => original(...args.map(maskArgument));
  }
}
