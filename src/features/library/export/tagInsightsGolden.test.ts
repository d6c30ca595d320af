import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { setTransport } from "../../../ipc/bridge";
import { buildTagInsightsFile } from "./useDataExport";

// The back end's export answers for a small library (its test pins them),
// each line a scope and its answer, and the files the page made of them.
const answers = readFileSync(join(__dirname, "../../../../native/tests/data/tag_insights_export.txt"), "utf8")
  .split("\n")
  .filter((line) => line !== "")
  .map((line) => {
    const space = line.indexOf(" ");
    return { scope: line.slice(0, space), rows: JSON.parse(line.slice(space + 1)) as unknown };
  });
const files = JSON.parse(readFileSync(join(__dirname, "fixtures/tagInsightsFiles.json"), "utf8")) as (string | null)[];

afterEach(() => setTransport(null));

describe("the tag insights file", () => {
  it("is byte for byte the file made of the same answers before", async () => {
    const made: (string | null)[] = [];
    for (const { scope, rows } of answers) {
      setTransport({
        invoke: async (command, argsJson) => {
          expect(command).toBe("get_tag_insights_export");
          expect(JSON.parse(argsJson)).toEqual({ personaId: JSON.parse(scope) });
          return rows;
        },
        listen: async () => () => undefined,
      });
      made.push((await buildTagInsightsFile(JSON.parse(scope) as string | null))?.contents ?? null);
    }
    expect(made).toHaveLength(answers.length);
    expect(made).toEqual(files);
  });
});
