import { describe, expect, it } from "vitest";

import type {
  Persona,
  PromptTemplate,
  TagInsightsExportRow,
  TemplateFolder,
} from "../../../ipc/bindings.generated";
import { categoryLabel } from "../../analysis/categories";
import { buildTagInsightsCsv, escapeCsvCell } from "./csv";
import { exportFileName } from "./fileName";
import { buildTemplatesExport, serializeTemplatesExport, toIsoUtcStamp } from "./templatesExport";

const english = (category: string) => categoryLabel(category).english;

describe("escapeCsvCell", () => {
  it.each([
    ["plain", "plain"],
    ["=SUM(A1)", "'=SUM(A1)"],
    ["-dash", "'-dash"],
    ["+plus", "'+plus"],
    ["@at", "'@at"],
    ["\tTab", "'\tTab"],
    ["\rcr", "\"'\rcr\""],
    ["a,b", '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ["line\nbreak", '"line\nbreak"'],
    ["=1,2", "\"'=1,2\""],
    ["", ""],
  ])("%j → %j", (input, expected) => {
    expect(escapeCsvCell(input)).toBe(expected);
  });
});

function row(overrides: Partial<TagInsightsExportRow>): TagInsightsExportRow {
  return {
    tagKey: "tag",
    tagEn: "tag",
    category: "SUBJECT",
    count: 1,
    firstSeen: "2026-01-02 03:04:05",
    lastSeen: "2026-02-03 04:05:06",
    personaNames: [],
    ...overrides,
  };
}

describe("buildTagInsightsCsv", () => {
  it("writes a BOM, the header, escaped cells and CRLF line ends", () => {
    const text = buildTagInsightsCsv(
      [
        row({
          tagEn: "=SUM(A1)",
          category: "ATTIRE_DETAILS",
          count: 3,
          personaNames: ["Ann", "Bo, the second"],
        }),
        row({ tagEn: "x", category: "", personaNames: ['Say "hi"'] }),
        row({ tagEn: "y", category: "MADE_UP" }),
      ],
      english,
    );
    expect(text.startsWith("\uFEFF")).toBe(true);
    expect(text.endsWith("\r\n")).toBe(true);
    const lines = text.slice(1).split("\r\n");
    expect(lines).toEqual([
      "Tag Name,Category,Count,Associated Personas,First Seen (UTC),Last Seen (UTC)",
      `'=SUM(A1),Attire & Details,3,"Ann; Bo, the second",2026-01-02 03:04:05,2026-02-03 04:05:06`,
      `x,Custom,1,"Say ""hi""",2026-01-02 03:04:05,2026-02-03 04:05:06`,
      "y,MADE_UP,1,,2026-01-02 03:04:05,2026-02-03 04:05:06",
      "",
    ]);
  });

  it("writes nothing for no rows", () => {
    expect(buildTagInsightsCsv([], english)).toBe("");
  });
});

describe("exportFileName", () => {
  it("uses the local date, not the UTC one", () => {
    // 00:30 local time on 1 March; in zones east of UTC the UTC date is still February.
    const moment = new Date(2026, 2, 1, 0, 30, 0);
    expect(exportFileName("templates", "json", moment)).toBe("corvana-templates-20260301.json");
    expect(exportFileName("tag-insights", "csv", new Date(2026, 11, 9))).toBe(
      "corvana-tag-insights-20261209.csv",
    );
  });
});

function folder(id: string, name: string, parentId: string | null): TemplateFolder {
  return {
    id,
    name,
    parentId,
    createdAt: "2026-01-01 00:00:00",
    updatedAt: "2026-01-01 00:00:00",
    localUpdatedAt: "2026-01-01 00:00:00",
    isDeleted: false,
  };
}

function template(id: string, overrides: Partial<PromptTemplate> = {}): PromptTemplate {
  return {
    id,
    title: `T ${id}`,
    description: null,
    tags: [{ text: "{mood}", category: null, translation: null }],
    variables: ["mood"],
    folderId: null,
    personaId: null,
    createdAt: "2026-01-02 03:04:05",
    updatedAt: "2026-01-03 03:04:05",
    localUpdatedAt: "2026-01-03 03:04:05",
    isDeleted: false,
    ...overrides,
  };
}

const persona = (id: string, name: string): Persona =>
  ({ id, name, isDeleted: false }) as Persona;

describe("buildTemplatesExport", () => {
  const folders = [folder("p", "Portraits", null), folder("c", "Close-ups", "p"), folder("e", "Empty", null)];
  const moment = new Date(Date.UTC(2026, 4, 6, 7, 8, 9, 10));

  it("lists the folders on the templates' paths, top down, and resolves folder and persona", () => {
    const file = buildTemplatesExport(
      [
        template("t1", { folderId: "c", personaId: "gone" }),
        template("t2", { personaId: "a" }),
        template("t3", { folderId: "missing" }),
      ],
      folders,
      [persona("a", "Alice")],
      moment,
    )!;
    expect(file.format).toBe("corvana.templates");
    expect(file.version).toBe(1);
    expect(file.exportedAt).toBe("2026-05-06T07:08:09.010Z");
    expect(file.folders).toEqual([
      { id: "p", name: "Portraits", parentId: null },
      { id: "c", name: "Close-ups", parentId: "p" },
    ]);
    const [t1, t2, t3] = file.templates;
    expect(t1).toMatchObject({ folderId: "c", folderPath: ["Portraits", "Close-ups"], personaId: null, personaName: null });
    expect(t2).toMatchObject({ folderId: null, folderPath: [], personaId: "a", personaName: "Alice" });
    expect(t3).toMatchObject({ folderId: null, folderPath: [] });
    expect(t1!.createdAt).toBe("2026-01-02T03:04:05Z");
    expect(Object.keys(t1!)).toEqual([
      "id", "title", "description", "tags", "variables", "folderId", "folderPath",
      "personaId", "personaName", "createdAt", "updatedAt",
    ]);
  });

  it("exports one template by id, or nothing when it is gone", () => {
    const templates = [template("t1"), template("t2")];
    expect(buildTemplatesExport(templates, [], [], moment, "t2")!.templates.map((t) => t.id)).toEqual(["t2"]);
    expect(buildTemplatesExport(templates, [], [], moment, "nope")).toBeNull();
    expect(buildTemplatesExport([], [], [], moment)).toBeNull();
  });

  it("survives a folder cycle from sync", () => {
    const cyclic = [folder("a", "A", "b"), folder("b", "B", "a")];
    const file = buildTemplatesExport([template("t", { folderId: "a" })], cyclic, [], moment)!;
    expect(file.templates[0]!.folderPath).toEqual(["B", "A"]);
    expect(file.folders.map((f) => f.id)).toEqual(["b", "a"]);
  });

  it("serialises with two-space indentation and a final line break", () => {
    const text = serializeTemplatesExport(buildTemplatesExport([template("t")], [], [], moment)!);
    expect(text.startsWith('{\n  "format": "corvana.templates",\n  "version": 1,')).toBe(true);
    expect(text.endsWith("}\n")).toBe(true);
  });

  it.each([
    ["2026-01-02 03:04:05", "2026-01-02T03:04:05Z"],
    ["2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z"],
    ["garbage", "garbage"],
  ])("stamp %j → %j", (input, expected) => {
    expect(toIsoUtcStamp(input)).toBe(expected);
  });
});
