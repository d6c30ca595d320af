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

describe("redactText and user paths", () => {
  it.each([
    ["a path and the comma after it", "cannot read /home/ana/a.png, try again", "cannot read [REDACTED](path), try again"],
    ["a path that ends a sentence", "saved to C:\\Users\\ana\\out.csv.", "saved to [REDACTED](path)."],
    ["a comma inside a path", "open /home/ana/my,file.png failed", "open [REDACTED](path) failed"],
    ["two paths in a list", "/home/a/x.png; /Users/b/y.png", "[REDACTED](path); [REDACTED](path)"],
  ])("masks %s", (_what, text, expected) => {
    expect(redactText(text)).toBe(expected);
  });
});
