import { describe, expect, it } from "vitest";
import { ImportQueue } from "./importQueue";
import { isAcceptedImagePath, placeholderName, unsupportedFormatMessage } from "./importPaths";

describe("accepted image paths", () => {
  it.each<[string, boolean, string]>([
    ["/home/u/Photo.JPG", true, ""],
    ["C:\\pics\\a.webp", true, ""],
    ["/x/archive.tar.gz", false, "Unsupported format: .gz (Allowed: PNG, JPG, JPEG, WEBP)"],
    ["/x/README", false, "Unsupported format: . (Allowed: PNG, JPG, JPEG, WEBP)"],
    ["/x.png/notes", false, "Unsupported format: . (Allowed: PNG, JPG, JPEG, WEBP)"],
  ])("%s", (path, accepted, message) => {
    expect(isAcceptedImagePath(path)).toBe(accepted);
    if (!accepted) expect(unsupportedFormatMessage(path)).toBe(message);
  });

  it("names a placeholder by the last segment, or the whole path", () => {
    expect(placeholderName("/a/b/c.png")).toBe("c.png");
    expect(placeholderName("/a/b/")).toBe("/a/b/");
  });
});

describe("ImportQueue", () => {
  it("runs tasks one at a time in order and goes on after a failure", async () => {
    const log: string[] = [];
    const errors: unknown[] = [];
    const queue = new ImportQueue((e) => errors.push(e));
    let releaseFirst!: () => void;
    const first = new Promise<void>((r) => (releaseFirst = r));
    void queue.enqueue(async () => {
      log.push("1 start");
      await first;
      log.push("1 end");
    });
    void queue.enqueue(async () => {
      log.push("2");
      throw new Error("boom");
    });
    const last = queue.enqueue(async () => {
      log.push("3");
    });
    await Promise.resolve();
    expect(log).toEqual(["1 start"]);
    releaseFirst();
    await last;
    expect(log).toEqual(["1 start", "1 end", "2", "3"]);
    expect(errors).toHaveLength(1);
  });
});
