import { describe, expect, it } from "vitest";
import { checkOllamaVersion, parseVersion } from "./ollamaVersion";
import { classifyPullError } from "./classifyPullError";

describe("checkOllamaVersion", () => {
  it.each([
    ["0.6.9", "0.7.0", { status: "outdated", installed: "0.6.9", required: "0.7.0" }],
    ["0.7.0-rc1", "0.7.0", { status: "outdated", installed: "0.7.0-rc1", required: "0.7.0" }],
    ["v0.7.0", "0.7.0", { status: "ok" }],
    ["0.7.0", "v0.7.0", { status: "ok" }],
    ["0.10.0", "0.7.0", { status: "ok" }],
    ["0.7.0-rc10", "0.7.0-rc9", { status: "ok" }],
    ["0.7.0-rc2", "0.7.0-rc10", { status: "outdated", installed: "0.7.0-rc2", required: "0.7.0-rc10" }],
    ["dev", "0.7.0", { status: "unknown" }],
    [null, "0.7.0", { status: "unknown" }],
    ["0.1.0", null, { status: "ok" }],
    ["0.1.0", "latest", { status: "ok" }],
    [" v0.3.9+abc ", "0.3.10", { status: "outdated", installed: "0.3.9+abc", required: "0.3.10" }],
  ])("installed %j against %j", (installed, required, expected) => {
    expect(checkOllamaVersion(installed, required)).toEqual(expected);
  });

  it("rejects versions that are not three numbers", () => {
    expect(parseVersion("1.2")).toBeNull();
    expect(parseVersion("1.2.3.4")).toBeNull();
    expect(parseVersion("1.2.3-rc_1")).toBeNull();
    expect(parseVersion("1.2.3-rc.1+build.5")).toEqual({ major: 1, minor: 2, patch: 3, prerelease: "rc.1" });
  });
});

describe("classifyPullError", () => {
  const texts = { diskSpace: "DISK", modelNotFound: "NOT_FOUND", connectionLost: "CONNECTION" };
  it.each([
    [new Error("write failed: no space left on device"), "DISK"],
    [new Error("ENOSPC"), "DISK"],
    [new Error("pull model manifest: file does not exist"), "NOT_FOUND"],
    [new Error("manifest for foo:bar not found"), "NOT_FOUND"],
    [new TypeError("Failed to fetch"), "CONNECTION"],
    ["request timed out", "CONNECTION"],
    [new Error("disk space and connection"), "DISK"],
    [new Error("Something odd"), "Something odd"],
  ])("%s", (failure, expected) => {
    expect(classifyPullError(failure, texts)).toBe(expected);
  });
});
