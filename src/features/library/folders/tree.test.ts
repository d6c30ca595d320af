import { describe, expect, it } from "vitest";

import type { PromptTemplate, TemplateFolder } from "../../../ipc/bindings.generated";
import {
  buildTemplateTree,
  checkFolderName,
  defaultFolderName,
  filterTreeByPersona,
  forbiddenMoveTargets,
  planFolderChange,
  searchTree,
  visibleTreeRows,
} from "./tree";
import { dropDestination } from "./dropTargets";

function folder(id: string, name: string, parentId: string | null = null): TemplateFolder {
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
    title: id,
    description: null,
    tags: [],
    variables: [],
    folderId: null,
    personaId: null,
    createdAt: "2026-01-01 00:00:00",
    updatedAt: "2026-01-01 00:00:00",
    localUpdatedAt: "2026-01-01 00:00:00",
    isDeleted: false,
    ...overrides,
  };
}

/** A chain of folders f1 ⊃ f2 ⊃ … ⊃ fn. */
function chain(n: number, prefix = "f"): TemplateFolder[] {
  return Array.from({ length: n }, (_, i) => folder(`${prefix}${i + 1}`, `${prefix}${i + 1}`, i === 0 ? null : `${prefix}${i}`));
}

describe("buildTemplateTree", () => {
  it("breaks a parent cycle at the folder whose id sorts first", () => {
    const tree = buildTemplateTree([folder("b", "B", "a"), folder("a", "A", "b")], []);
    expect(tree.roots.map((n) => n.folder.id)).toEqual(["a"]);
    expect(tree.roots[0]!.children.map((n) => n.folder.id)).toEqual(["b"]);
    expect(tree.nodesById.get("b")!.path).toBe("/A/B");
  });

  it("puts templates of missing or deleted folders at the top level", () => {
    const gone = { ...folder("gone", "Gone"), isDeleted: true };
    const tree = buildTemplateTree([gone, folder("x", "X")], [
      template("t1", { folderId: "gone" }),
      template("t2", { folderId: "unknown" }),
      template("t3", { folderId: "x" }),
    ]);
    expect(tree.rootTemplates.map((t) => t.id).sort()).toEqual(["t1", "t2"]);
    expect(tree.nodesById.has("gone")).toBe(false);
    expect(tree.nodesById.get("x")!.count).toBe(1);
  });

  it("sorts folders naturally and fills depth, height and counts", () => {
    const tree = buildTemplateTree(
      [folder("1", "Folder 10"), folder("2", "folder 2"), folder("3", "Folder 1"), folder("4", "Sub", "3"), folder("5", "Subsub", "4")],
      [template("t", { folderId: "5" }), template("u", { folderId: "3" })],
    );
    expect(tree.roots.map((n) => n.folder.name)).toEqual(["Folder 1", "folder 2", "Folder 10"]);
    const top = tree.nodesById.get("3")!;
    expect([top.depth, top.height, top.count]).toEqual([1, 3, 2]);
    expect(tree.nodesById.get("5")!.depth).toBe(3);
  });

  it.each([
    ["latest", ["new", "mid", "old"]],
    ["name", ["mid", "new", "old"]],
  ] as const)("orders templates by %s", (order, expected) => {
    const tree = buildTemplateTree([], [
      template("old", { title: "c", updatedAt: "2026-01-01 00:00:00" }),
      template("new", { title: "b", updatedAt: "2026-03-01 00:00:00" }),
      template("mid", { title: "a", updatedAt: "2026-02-01 00:00:00" }),
    ], order);
    expect(tree.rootTemplates.map((t) => t.id)).toEqual(expected);
  });

  it("lists each level's folders before its templates, opening only expanded folders", () => {
    const tree = buildTemplateTree(
      [folder("a", "A"), folder("b", "B", "a")],
      [template("in-a", { folderId: "a" }), template("in-b", { folderId: "b" }), template("top")],
    );
    const ids = (expanded: string[]) =>
      visibleTreeRows(tree, new Set(expanded)).map((row) =>
        row.kind === "folder" ? `${row.level}:${row.node.folder.id}` : `${row.level}:${row.template.id}`,
      );
    expect(ids([])).toEqual(["0:a", "0:top"]);
    expect(ids(["a", "b"])).toEqual(["0:a", "1:b", "2:in-b", "1:in-a", "0:top"]);
  });
});

describe("persona filter and search", () => {
  const folders = [folder("a", "Portraits"), folder("b", "Landscapes")];
  const templates = [
    template("t1", { folderId: "a", personaId: "p1", title: "Golden hour" }),
    template("t2", { folderId: "b", personaId: "deleted", title: "Misty" }),
    template("t3", { title: "Golden ratio" }),
  ];
  const personas = new Set(["p1"]);

  it.each([
    ["__all__", ["b", "a"], ["t3"]],
    ["p1", ["a"], []],
    ["__none__", ["b"], ["t3"]],
    ["not-a-persona", ["b", "a"], ["t3"]],
  ])("filter %s keeps folders %j", (filter, folderIds, rootIds) => {
    const tree = filterTreeByPersona(folders, templates, "latest", filter, personas);
    expect(tree.roots.map((n) => n.folder.id)).toEqual(folderIds);
    expect(tree.rootTemplates.map((t) => t.id)).toEqual(rootIds);
  });

  it("matches folder names and template titles ignoring case, with paths", () => {
    const tree = buildTemplateTree(folders, templates);
    const found = searchTree(tree, "  GOLDEN ", "name");
    expect(found.templates.map((r) => [r.template.id, r.path])).toEqual([
      ["t1", "/Portraits"],
      ["t3", "/"],
    ]);
    expect(searchTree(tree, "scape", "name").folders.map((n) => n.folder.id)).toEqual(["b"]);
  });
});

describe("folder checks", () => {
  it.each([
    ["   ", "folderNameRequired"],
    ["😀".repeat(80), null],
    ["😀".repeat(81), "folderNameTooLong"],
    ["a/b", "folderNameInvalidChars"],
    ["a\\b", "folderNameInvalidChars"],
    ["a\u0085b", "folderNameInvalidChars"],
    ["  fine  ", null],
  ])("name %j → %s", (name, problem) => {
    expect(checkFolderName(name).problem).toBe(problem);
  });

  it("suggests the first free default name", () => {
    const tree = buildTemplateTree([folder("1", "New Folder"), folder("2", "new folder 2"), folder("3", "New Folder", "1")], []);
    expect(defaultFolderName(tree, null)).toBe("New Folder 3");
    expect(defaultFolderName(tree, "2")).toBe("New Folder");
    expect(defaultFolderName(tree, "1")).toBe("New Folder 2");
  });

  it("forbids the subtree and places too deep for the moving folder", () => {
    // Deep chain d1..d6 and a folder m of height 3 (m ⊃ m2 ⊃ m3).
    const tree = buildTemplateTree([...chain(6, "d"), ...chain(3, "m")], []);
    const forbidden = forbiddenMoveTargets(tree, "m1");
    expect(forbidden.has("d6")).toBe(true); // 6 + 3 > 8
    expect(forbidden.has("d5")).toBe(false); // 5 + 3 = 8
    expect([...forbidden].filter((id) => id.startsWith("m")).sort()).toEqual(["m1", "m2", "m3"]);
  });
});

describe("planFolderChange", () => {
  const tree = buildTemplateTree(
    [folder("alpha", "Alpha"), folder("gamma-old", "gamma"), folder("target", "Target"), folder("beta", "beta", "target")],
    [],
  );

  it.each([
    ["missing", "X", null, { ok: false, problem: "folderNotFound" }],
    ["alpha", " ", null, { ok: false, problem: "folderNameRequired" }],
    ["alpha", "Beta", "target", { ok: false, problem: "folderNameTaken", name: "Beta" }],
    ["target", "Target", "beta", { ok: false, problem: "folderMoveInvalid" }],
    ["alpha", "Alpha", null, { ok: true, steps: [] }],
    ["alpha", "Delta", null, { ok: true, steps: [{ kind: "rename", name: "Delta" }] }],
    ["alpha", "Alpha", "target", { ok: true, steps: [{ kind: "move", parentId: "target" }] }],
    [
      "alpha",
      "Gamma",
      "target",
      { ok: true, steps: [{ kind: "move", parentId: "target" }, { kind: "rename", name: "Gamma" }] },
    ],
    [
      "alpha",
      "Delta",
      "target",
      { ok: true, steps: [{ kind: "rename", name: "Delta" }, { kind: "move", parentId: "target" }] },
    ],
  ])("%s → %j in %s", (id, name, parent, expected) => {
    expect(planFolderChange(tree, id, name, parent)).toEqual(expected);
  });
});

describe("template drop targets", () => {
  const tree = buildTemplateTree([folder("a", "A")], []);
  const templates = new Map([
    ["in-a", template("in-a", { folderId: "a" })],
    ["lost", template("lost", { folderId: "gone" })],
  ]);

  it.each([
    ["drop-root-zone", null],
    ["drop-root-list", null],
    ["drop-folder:a", "a"],
    ["drop-folder:gone", undefined],
    ["drop-template:in-a", "a"],
    ["drop-template:lost", null],
    [null, undefined],
  ])("%s lands in %s", (overId, expected) => {
    expect(dropDestination(overId, tree, templates)).toBe(expected);
  });
});
