import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { installFakeBackend } from "../../../testing/fakeTransport";
import { useToast } from "../../../shared/ui";
import { setTransport } from "../../../ipc/bridge";
import { makeFolder, makeTemplate, makeWrapper } from "../templates/testing";
import { useDataExport } from "./useDataExport";

afterEach(() => {
  cleanup();
  setTransport(null);
});

function setup(answers: Record<string, unknown>) {
  const backend = installFakeBackend({
    list_personas: [],
    list_template_folders: [],
    list_prompt_templates: [],
    get_tag_insights_export: [],
    ...answers,
  });
  const { result } = renderHook(() => ({ exporter: useDataExport(), toasts: useToast().toasts }), {
    wrapper: makeWrapper(),
  });
  return { backend, result };
}

const toastTexts = (result: { current: { toasts: Array<{ message: string; variant: string }> } }) =>
  result.current.toasts.map((toast) => `${toast.variant}: ${toast.message}`);

describe("export runs", () => {
  it.each([
    ["all templates with none saved", (e: ReturnType<typeof useDataExport>) => e.exportTemplates(), {}],
    [
      "a template that is gone",
      (e: ReturnType<typeof useDataExport>) => e.exportTemplates("gone"),
      { list_prompt_templates: [makeTemplate()] },
    ],
    ["tag insights without rows", (e: ReturnType<typeof useDataExport>) => e.exportTagInsights(null), {}],
  ])("says there is nothing to export for %s and opens no dialog", async (_name, run, answers) => {
    const { backend, result } = setup(answers);
    await act(() => run(result.current.exporter));
    expect(backend.callsOf("save_export_file")).toEqual([]);
    expect(toastTexts(result)).toEqual(["info: There's nothing to export yet."]);
  });

  it.each([
    ["a written path", "/home/me/x.json", ["success: The file was saved. It is at /home/me/x.json"]],
    ["a cancelled dialog", null, []],
  ])("reports %s", async (_name, answer, expected) => {
    const { result } = setup({
      list_prompt_templates: [makeTemplate({ folderId: "f" })],
      list_template_folders: [makeFolder("f", "Portraits")],
      save_export_file: answer,
    });
    await act(() => result.current.exporter.exportTemplates());
    expect(toastTexts(result)).toEqual(expected);
    expect(result.current.exporter.busy).toBe(false);
  });

  it("sends the templates file under its dated name", async () => {
    const { backend, result } = setup({
      list_prompt_templates: [makeTemplate({ folderId: "f" })],
      list_template_folders: [makeFolder("f", "Portraits")],
      save_export_file: "/tmp/x.json",
    });
    await act(() => result.current.exporter.exportTemplates());
    const [call] = backend.callsOf("save_export_file");
    expect(call!.kind).toBe("json");
    expect(call!.suggestedName).toMatch(/^corvana-templates-\d{8}\.json$/);
    const file = JSON.parse(call!.contents as string);
    expect(file.templates[0].folderPath).toEqual(["Portraits"]);
  });

  it("shows the back end's refusal of the chosen path", async () => {
    const { result } = setup({
      get_tag_insights_export: [
        { tagKey: "a", tagEn: "a", category: "SUBJECT", count: 2, firstSeen: "x", lastSeen: "y", personaNames: [] },
      ],
      save_export_file: () => {
        throw "invalid path: export must be a .csv file, not .txt";
      },
    });
    await act(() => result.current.exporter.exportTagInsights("p1"));
    expect(toastTexts(result)).toEqual([
      "error: Couldn't save the file: invalid path: export must be a .csv file, not .txt",
    ]);
  });
});
