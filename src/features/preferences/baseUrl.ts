// Checks a user-typed server address before it is stored or probed. The
// analysis and translation services use the same rule, so a stored address
// has always passed it.

export type BaseUrlProblem = "protocol" | "invalid" | "credentials" | "query";

export type BaseUrlCheck =
  | { ok: true; url: string; plaintextRemote: boolean }
  | { ok: false; problem: BaseUrlProblem };

const SCHEME_PREFIX = /^[a-z][a-z0-9+.-]*:\/\//i;
const LOOPBACK_V4 = /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/;

function isLocalHost(host: string): boolean {
  const lower = host.toLowerCase();
  return (
    lower === "localhost" ||
    lower.endsWith(".localhost") ||
    LOOPBACK_V4.test(lower) ||
    lower === "[::1]"
  );
}

export function checkBaseUrl(text: string): BaseUrlCheck {
  const trimmed = text.trim();
  if (!SCHEME_PREFIX.test(trimmed)) return { ok: false, problem: "protocol" };
  let parsed: URL;
  try {
    parsed = new URL(trimmed);
  } catch {
    return { ok: false, problem: "invalid" };
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") {
    return { ok: false, problem: "protocol" };
  }
  if (parsed.hostname === "") return { ok: false, problem: "invalid" };
  if (parsed.username !== "" || parsed.password !== "") {
    return { ok: false, problem: "credentials" };
  }
  // A bare "?" parses to an empty search and is simply dropped.
  if (parsed.search !== "") return { ok: false, problem: "query" };
  const url = parsed.origin + parsed.pathname.replace(/\/+$/, "");
  const plaintextRemote = parsed.protocol === "http:" && !isLocalHost(parsed.hostname);
  return { ok: true, url, plaintextRemote };
}

/** English phrase for a problem, used inside run-time error messages. */
export function describeUrlProblem(problem: BaseUrlProblem | string): string {
  switch (problem) {
    case "protocol":
      return "must start with http:// or https://";
    case "credentials":
      return "must not contain a username or password — put the key in the API key field";
    case "query":
      return "must not contain a ?query";
    default:
      return "is not a valid URL";
  }
}
