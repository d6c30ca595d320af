import { cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Persona } from "../../../ipc/bindings.generated";
import { setTransport } from "../../../ipc/bridge";
import { installBackend, renderLibrary } from "../inspector/testSupport";
import { CategoryScopeChips } from "./CategoryScopeChips";
import { descriptionToSend, PersonaFormDialog } from "./PersonaFormDialog";

afterEach(() => {
  cleanup();
  setTransport(null);
});

const persona = (overrides: Partial<Persona> = {}): Persona => ({
  id: "p1",
  name: "Aria",
  description: "Lead",
  createdAt: "2026-01-01 00:00:00",
  updatedAt: "2026-01-01 00:00:00",
  localUpdatedAt: "2026-01-01 00:00:00",
  isDeleted: false,
  targetCategories: ["SUBJECT", "HAIR_STYLE"],
  icon: "camera",
  ...overrides,
});

const saved = (args: Record<string, unknown>) => persona({ id: "new-id", name: String(args.name) });

describe("persona form dialog", () => {
  it("creates with every category as null, reports the id and closes", async () => {
    const backend = installBackend({ create_persona: saved });
    const onSaved = vi.fn();
    const onClose = vi.fn();
    renderLibrary(<PersonaFormDialog onClose={onClose} onSaved={onSaved} />);
    await userEvent.type(screen.getByPlaceholderText("e.g. Character A"), "  Hero  {Enter}");
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onSaved).toHaveBeenCalledWith("new-id");
    const [args] = backend.callsOf("create_persona");
    expect(args).toMatchObject({ name: "Hero", description: null, targetCategories: null });
    expect(typeof args.icon).toBe("string");
  });

  it("shakes an empty name and sends nothing", async () => {
    const backend = installBackend({ create_persona: saved });
    renderLibrary(<PersonaFormDialog onClose={() => {}} />);
    await userEvent.click(screen.getByRole("button", { name: "Create" }));
    expect(screen.getByPlaceholderText("e.g. Character A")).toHaveProperty("ariaInvalid", "true");
    expect(backend.callsOf("create_persona")).toEqual([]);
  });

  it("narrowing the scope to nothing but the locked category saves only SUBJECT", async () => {
    const backend = installBackend({ create_persona: saved });
    renderLibrary(<PersonaFormDialog onClose={() => {}} />);
    await userEvent.type(screen.getByPlaceholderText("e.g. Character A"), "Hero");
    await userEvent.click(screen.getByRole("button", { name: "Clear all" }));
    await userEvent.click(screen.getByRole("button", { name: "Create" }));
    await waitFor(() => expect(backend.callsOf("create_persona")).toHaveLength(1));
    expect(backend.callsOf("create_persona")[0].targetCategories).toEqual(["SUBJECT"]);
  });

  it("editing back to every category sends an empty list, a cleared description as empty text and an unknown icon unchanged", async () => {
    const backend = installBackend({ update_persona: saved });
    renderLibrary(<PersonaFormDialog persona={persona({ icon: "rocket" })} onClose={() => {}} />);
    expect(screen.getByRole("switch", { name: "Analyze all categories" })).toHaveProperty("ariaChecked", "false");
    await userEvent.click(screen.getByRole("switch", { name: "Analyze all categories" }));
    await userEvent.clear(screen.getByPlaceholderText("Optional"));
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(backend.callsOf("update_persona")).toHaveLength(1));
    expect(backend.callsOf("update_persona")[0]).toEqual({
      id: "p1",
      name: "Aria",
      description: "",
      targetCategories: [],
      icon: "rocket",
    });
  });

  it("keeps the dialog open and shows the failure", async () => {
    installBackend({
      create_persona: () => {
        throw "invalid input: name too long";
      },
    });
    const onClose = vi.fn();
    renderLibrary(<PersonaFormDialog onClose={onClose} />);
    await userEvent.type(screen.getByPlaceholderText("e.g. Character A"), "Hero{Enter}");
    expect(await screen.findByText("invalid input: name too long")).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
  });

  // [what the back end answered, what the toast says]
  it.each([
    [
      "database error: disk I/O error: the disk quota of your user account is used up; free some space in your account (or ask for a larger quota), then try again",
      "Disk I/O error: the disk quota of your user account is used up; free some space in your account (or ask for a larger quota), then try again.",
    ],
    [
      "database error: disk I/O error: the disk that holds the library is read-only; mount it for writing (or check why it became read-only), then try again",
      "Disk I/O error: the disk that holds the library is read-only; mount it for writing (or check why it became read-only), then try again.",
    ],
    ["database error: UNIQUE constraint failed: personas.id", "database error: UNIQUE constraint failed: personas.id"],
    ["", "Failed to save persona."],
  ])("shows the back end's failure %j as %j", async (answer, shown) => {
    installBackend({
      create_persona: () => {
        throw answer;
      },
    });
    renderLibrary(<PersonaFormDialog onClose={() => {}} />);
    await userEvent.type(screen.getByPlaceholderText("e.g. Character A"), "Hero{Enter}");
    expect(await screen.findByText(shown)).toBeTruthy();
  });

  it("closes only the icon grid on Escape and picks an icon", async () => {
    installBackend({});
    const onClose = vi.fn();
    renderLibrary(<PersonaFormDialog persona={persona()} onClose={onClose} />);
    const grid = screen.getByRole("group", { name: "Choose icon" });
    await userEvent.click(screen.getByRole("button", { name: "Tag" }));
    expect(screen.queryByRole("group", { name: "Choose icon" })).toBeNull();
    expect(screen.getByRole("button", { name: "Choose icon" }).title).toBe("Choose icon: Tag");
    await userEvent.click(screen.getByRole("button", { name: "Choose icon" }));
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("group", { name: "Choose icon" })).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(grid).toBeTruthy();
  });
});

it.each([
  ["  new  ", "Old", "new"],
  ["   ", "Old", ""],
  ["", null, null],
  ["", undefined, null],
])("description %j over the stored %j is sent as %j", (typed, stored, expected) => {
  const existing = stored === undefined ? null : persona({ description: stored });
  expect(descriptionToSend(typed, existing)).toBe(expected);
});

describe("scope chips", () => {
  it.each([
    [null, ["Analyze all categories"]],
    [["NOPE", "  "], ["Analyze all categories"]],
    [["hair_style"], ["2/17", "Subject", "Hair Style"]],
  ])("%j shows %j", (targetCategories, expected) => {
    installBackend({});
    const { container } = renderLibrary(<CategoryScopeChips targetCategories={targetCategories} />);
    const texts = [...container.querySelectorAll(".category-scope-chips > span")].map((el) => el.textContent);
    expect(texts).toEqual(expected);
  });
});
