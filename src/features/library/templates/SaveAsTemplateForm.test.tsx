import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";

import { installFakeBackend } from "../../../testing/fakeTransport";
import { setTransport } from "../../../ipc/bridge";
import type { PromptTemplate } from "../../../ipc/bindings.generated";
import { SaveAsTemplateForm } from "./SaveAsTemplateForm";
import { makeTemplate, makeWrapper } from "./testing";

afterEach(() => {
  cleanup();
  setTransport(null);
});

const tags = [
  { text: "young woman", category: "SUBJECT", translation: "젊은 여성" },
  { text: "{mood}", category: null, translation: null },
];

function setup(create: unknown) {
  const backend = installFakeBackend({ list_personas: [], list_template_folders: [], create_prompt_template: create });
  let saved = 0;
  render(<SaveAsTemplateForm tags={tags} defaultTitle="young woman" onSaved={() => (saved += 1)} onCancel={() => {}} />, {
    wrapper: makeWrapper(),
  });
  return { backend, saved: () => saved };
}

describe("save as template", () => {
  it("shakes a blank title and sends nothing", async () => {
    const user = userEvent.setup();
    const { backend } = setup(null);
    const title = screen.getByLabelText("Template name");
    await user.clear(title);
    await user.type(title, "   {Enter}");
    expect(title.getAttribute("data-invalid")).toBe("true");
    expect(backend.callsOf("create_prompt_template")).toEqual([]);
  });

  it("stores the basket's tags with their variables at the top level", async () => {
    const user = userEvent.setup();
    const { backend, saved } = setup((args: { input: Partial<PromptTemplate> }) => makeTemplate(args.input));
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(saved()).toBe(1));
    expect(backend.callsOf("create_prompt_template")[0]!.input).toEqual({
      title: "young woman",
      description: null,
      tags,
      variables: ["mood"],
      folderId: null,
      personaId: null,
    });
    expect(await screen.findByText("Saved as the template “young woman”.")).toBeTruthy();
  });

  it("keeps the form open and shows the failure", async () => {
    const user = userEvent.setup();
    const { saved } = setup(() => {
      throw "not found: template folder f1 not found";
    });
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("not found: template folder f1 not found")).toBeTruthy();
    expect(saved()).toBe(0);
  });
});
