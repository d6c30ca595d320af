import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, expect, it, vi } from "vitest";
import { setTransport } from "../../../ipc/bridge";
import { installBackend, renderLibrary } from "../inspector/testSupport";
import { PERSONA_ROW_PITCH, PersonasSection, visibleRowRange } from "./PersonasSection";

afterEach(() => {
  cleanup();
  setTransport(null);
});

const stamp = "2026-01-01 00:00:00";
const persona = (id: string, name: string, icon: string) => ({
  id,
  name,
  description: null,
  createdAt: stamp,
  updatedAt: stamp,
  localUpdatedAt: stamp,
  isDeleted: false,
  targetCategories: null,
  icon,
});

it("opens a persona, offers Delete only on hover without opening, and deletes after confirming", async () => {
  const backend = installBackend({ list_personas: [persona("a", "Alpha", "rocket"), persona("b", "Beta", "sun")], delete_persona: null });
  const onNavigate = vi.fn();
  renderLibrary(<PersonasSection activeView={{ name: "persona-detail", personaId: "b" }} onNavigate={onNavigate} />);

  const alpha = await screen.findByRole("button", { name: "Alpha" });
  expect(screen.getByRole("button", { name: "Beta" }).getAttribute("aria-current")).toBe("page");
  expect(screen.queryByRole("button", { name: "Delete" })).toBeNull();

  await userEvent.click(alpha);
  expect(onNavigate).toHaveBeenCalledWith({ name: "persona-detail", personaId: "a" });

  fireEvent.mouseEnter(alpha.parentElement!);
  await userEvent.click(screen.getByRole("button", { name: "Delete" }));
  expect(onNavigate).toHaveBeenCalledTimes(1);
  expect(screen.getByRole("dialog", { name: "Delete Persona" }).textContent).toContain("Alpha");
  await userEvent.click(screen.getAllByRole("button", { name: "Delete" }).at(-1)!);
  await waitFor(() => expect(backend.callsOf("delete_persona")).toEqual([{ id: "a" }]));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
});

it("goes to a newly created persona", async () => {
  installBackend({ create_persona: (args: Record<string, unknown>) => persona("new", String(args.name), "user") });
  const onNavigate = vi.fn();
  renderLibrary(<PersonasSection activeView={{ name: "all-vault", filter: "all" }} onNavigate={onNavigate} />);
  await userEvent.click(screen.getByRole("button", { name: "+ New" }));
  await userEvent.type(screen.getByPlaceholderText("e.g. Character A"), "Nova{Enter}");
  await waitFor(() => expect(onNavigate).toHaveBeenCalledWith({ name: "persona-detail", personaId: "new" }));
});

it.each([
  ["an empty list", 0, 0, 640, { start: 0, end: 0 }],
  ["a list not yet measured", 20_000, 0, 0, { start: 0, end: 40 }],
  ["the top", 20_000, 0, 640, { start: 0, end: 29 }],
  ["the middle", 20_000, 1000 * PERSONA_ROW_PITCH + 5, 640, { start: 992, end: 1029 }],
  ["the end, scrolled past it", 20_000, 30_000 * PERSONA_ROW_PITCH, 640, { start: 19_992, end: 20_000 }],
])("draws the rows in view and a few around them: %s", (_label, count, scrollTop, height, range) => {
  expect(visibleRowRange(count, scrollTop, height)).toEqual(range);
});
