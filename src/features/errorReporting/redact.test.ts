import { afterEach, describe, expect, it } from "vitest";

import { forgetSecrets, rememberSecret } from "../../shared/knownSecrets";
import { redactText } from "./redact";

describe("redactText and the browser host's token", () => {
  afterEach(() => forgetSecrets());

  it.each([
    ["a picture's address", "GET /asset/x.png?token=abc123def failed", "GET /asset/x.png?token=[REDACTED] failed"],
    ["the token after other fields", "/events?a=1&token=t0k3n&b=2", "/events?a=1&token=[REDACTED]&b=2"],
    ["the page's own address", "opened http://127.0.0.1:4000/#token=f00d", "opened http://127.0.0.1:4000/#token=[REDACTED]"],
    ["in quotes", 'url "http://h/asset/a?token=zz"', 'url "http://h/asset/a?token=[REDACTED]"'],
    ["any case", "?TOKEN=abc", "?TOKEN=[REDACTED]"],
    ["a word that only ends in token", "?mytoken=abc", "?mytoken=abc"],
  ])("masks %s", (_what, text, expected) => {
    expect(redactText(text)).toBe(expected);
  });

  it("masks the registered token wherever it stands", () => {
    const token = "0123456789abcdef0123456789abcdef";
    rememberSecret(token);
    expect(redactText(`Authorization failed for ${token}.`)).toBe("Authorization failed for [REDACTED].");
  });
});
