import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";

import { installFakeBackend, type FakeBackend } from "../../../testing/fakeTransport";
import { setTransport } from "../../../ipc/bridge";
import { makeFolder, makeTemplate, makeWrapper } from "../templates/testing";
import { TemplateListPanel } from "./TemplateListPanel";

afterEach(() => {
  cleanup();
  setTransport(null);
});

const folders = [
  makeFolder("portraits", "Portraits"),
  makeFolder("close", "Close-ups", "portraits"),
  makeFolder("scenes", "Scenes"),
];
const templates = [
  makeTemplate({ id: "t1", title: "Golden face", folderId: "close", personaId: "p1" }),
  makeTemplate({ id: "t2", title: "City night", folderId: "scenes" }),
  makeTemplate({ id: "t3", title: "Loose one" }),
];

function renderPanel(answers: Record<string, unknown> = {}): FakeBackend {
  const backend = installFakeBackend({
    list_personas: [{ id: "p1", name: "Alice", isDeleted: false }],
    list_template_folders: folders,
    list_prompt_templates: templates,
    ...answers,
  });
  render(
    <TemplateListPanel width={360} selectedTemplateId={null} onSelectTemplate={() => {}} onNewTemplate={() => {}} />,
    { wrapper: makeWrapper() },
  );
  return backend;
}

const rowTexts = () =>
  Array.from(screen.getByRole("tree", { name: "Templates" }).querySelectorAll("[data-folder-id], .template-card-title")).map(
    (el) => (el.hasAttribute("data-folder-id") ? `[${el.querySelector(".template-folder-name")!.textContent}]` : el.textContent),
  );

describe("template list panel", () => {
  it("shows folders before templates and opens a folder on click", async () => {
    renderPanel();
    await screen.findByText("Portraits");
    expect(rowTexts()).toEqual(["[Portraits]", "[Scenes]", "Loose one"]);
    fireEvent.click(screen.getByText("Portraits"));
    expect(rowTexts()).toEqual(["[Portraits]", "[Close-ups]", "[Scenes]", "Loose one"]);
  });

  it("searches folders and templates as a flat list with paths", async () => {
    const user = userEvent.setup();
    renderPanel();
    await screen.findByText("Portraits");
    await user.type(screen.getByPlaceholderText("Search templates or folders..."), "o");
    const list = screen.getByRole("list");
    expect(within(list).getByText("Close-ups")).toBeTruthy();
    expect(within(list).getByText("/Portraits/Close-ups")).toBeTruthy();
    await user.clear(screen.getByPlaceholderText("Search templates or folders..."));
    await user.type(screen.getByPlaceholderText("Search templates or folders..."), "zzz");
    expect(screen.getByText("No results.")).toBeTruthy();
  });

  it("refuses a clashing folder name before sending it", async () => {
    const user = userEvent.setup();
    const backend = renderPanel();
    await screen.findByText("Portraits");
    await user.click(screen.getByRole("button", { name: /New Folder/ }));
    const field = screen.getByLabelText("Folder name");
    await user.clear(field);
    await user.type(field, "scenes{Enter}");
    expect(screen.getByRole("alert").textContent).toBe("A folder named “scenes” already exists.");
    expect(backend.callsOf("create_template_folder")).toEqual([]);
  });

  it("shows the back end's error in the new-folder dialog and keeps it open", async () => {
    const user = userEvent.setup();
    renderPanel({
      create_template_folder: () => {
        throw "invalid input: folders can be nested at most 8 levels deep";
      },
    });
    await screen.findByText("Portraits");
    await user.click(screen.getByRole("button", { name: /New Folder/ }));
    await user.click(screen.getByRole("button", { name: "Create" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "invalid input: folders can be nested at most 8 levels deep",
    );
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("reports a folder deletion that moved and renamed contents", async () => {
    const user = userEvent.setup();
    const backend = renderPanel({
      delete_template_folder: { movedTemplates: 2, movedFolders: 1, renamedFolders: 1 },
    });
    await screen.findByText("Portraits");
    await user.click(screen.getByLabelText("Settings for the folder “Portraits”"));
    await user.click(screen.getByRole("button", { name: "Delete Folder" }));
    expect(screen.getByText("What's inside isn't deleted — it moves to the top level (0 templates, 1 sub-folders with their contents).")).toBeTruthy();
    const dialog = screen.getByRole("dialog");
    await user.click(within(dialog).getAllByRole("button", { name: "Delete Folder" }).at(-1)!);
    await waitFor(() => expect(backend.callsOf("delete_template_folder")).toEqual([{ id: "portraits" }]));
    expect(
      await screen.findByText(
        "Deleted the folder “Portraits”. What was inside moved to the top level. Folders with a clashing name got a number added (1).",
      ),
    ).toBeTruthy();
  });

  it.each([
    ["p1", ["[Portraits]", "[Close-ups]", "Golden face"]],
    ["__none__", ["[Scenes]", "City night", "Loose one"]],
  ])("filters by persona %s and opens the pruned tree", async (value, expected) => {
    const user = userEvent.setup();
    renderPanel();
    await screen.findByText("Portraits");
    await user.click(screen.getByRole("button", { name: "Filter by persona" }));
    const label = value === "p1" ? "Alice" : "No Persona";
    await user.click(screen.getByRole("option", { name: label }));
    await waitFor(() => expect(rowTexts()).toEqual(expected));
  });
});
