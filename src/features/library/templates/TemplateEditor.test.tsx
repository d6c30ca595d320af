import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { installFakeBackend, type FakeBackend } from "../../../testing/fakeTransport";
import { setTransport } from "../../../ipc/bridge";
import type { PromptTemplate } from "../../../ipc/bindings.generated";
import { usePromptBasket } from "../basket";
import { CreateTemplateDialog } from "./TemplateDialogs";
import { TemplateEditor } from "./TemplateEditor";
import { makeTemplate, makeWrapper } from "./testing";

let backend: FakeBackend;

function install(template: PromptTemplate) {
  backend = installFakeBackend({
    get_app_setting: null,
    list_personas: [],
    list_template_folders: [],
    list_prompt_templates: [template],
    update_prompt_template: (args: Record<string, unknown>) => ({ ...template, id: args.id }),
    create_prompt_template: (args: { input?: PromptTemplate }) =>
      makeTemplate({ ...(args.input as Partial<PromptTemplate>), id: "new" }),
  });
}

afterEach(() => {
  cleanup();
  setTransport(null);
});

const updates = () => backend.callsOf("update_prompt_template").map((args) => args.input);

describe("template editor", () => {
  const template = makeTemplate({
    description: "warm look",
    tags: [
      { text: "woman", category: "SUBJECT", translation: null },
      { text: "soft light", category: "LIGHTING_COLOR", translation: "부드러운 빛" },
    ],
  });
  beforeEach(() => install(template));

  it.each([
    ["title", "Title"],
    ["note", "Add a note..."],
  ])("restores a blanked %s and sends nothing", async (_what, label) => {
    render(<TemplateEditor template={template} onDeleted={() => {}} />, { wrapper: makeWrapper() });
    const field = screen.getByLabelText(label) as HTMLInputElement;
    const stored = field.value;
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.blur(field);
    expect(field.value).toBe(stored);
    expect(updates()).toEqual([]);
  });

  it("saves a changed title alone", async () => {
    render(<TemplateEditor template={template} onDeleted={() => {}} />, { wrapper: makeWrapper() });
    const field = screen.getByLabelText("Title");
    fireEvent.change(field, { target: { value: "  Dusk  " } });
    fireEvent.blur(field);
    await waitFor(() =>
      expect(updates()).toEqual([{ title: "Dusk", description: null, tags: null, variables: null }]),
    );
  });

  it("saves twice when a new tag is left empty: with it, then without it", async () => {
    const user = userEvent.setup();
    render(<TemplateEditor template={template} onDeleted={() => {}} />, { wrapper: makeWrapper() });
    await user.click(screen.getByTitle("Add a tag to Subject"));
    const input = screen.getByLabelText("Tag text");
    expect(document.activeElement).toBe(input);
    await user.click(screen.getByLabelText("Add a note..."));
    await waitFor(() => expect(updates()).toHaveLength(2));
    const [withEmpty, without] = updates() as Array<{ tags: Array<{ text: string }> }>;
    expect(withEmpty!.tags.map((tag) => tag.text)).toEqual(["woman", "", "soft light"]);
    expect(without!.tags.map((tag) => tag.text)).toEqual(["woman", "soft light"]);
  });

  it("keeps the stored translation when a tag's text is edited", async () => {
    const user = userEvent.setup();
    render(<TemplateEditor template={template} onDeleted={() => {}} />, { wrapper: makeWrapper() });
    await user.click(screen.getByLabelText("Edit soft light"));
    await user.keyboard("soft light, rim light{Enter}");
    await waitFor(() => expect(updates()).toHaveLength(1));
    expect((updates()[0] as { tags: unknown[] }).tags).toEqual([
      { text: "woman", category: "SUBJECT", translation: null },
      { text: "soft light, rim light", category: "LIGHTING_COLOR", translation: "부드러운 빛" },
    ]);
  });

  it("adds pasted tags as uncategorised and stores their variables", async () => {
    const user = userEvent.setup();
    render(<TemplateEditor template={template} onDeleted={() => {}} />, { wrapper: makeWrapper() });
    await user.click(screen.getByTitle("Add tags to this template from pasted prompt text"));
    fireEvent.change(screen.getByLabelText("Prompt text"), { target: { value: "a, , b ,{x}" } });
    expect(screen.getByText("3 tags will be added")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Add" }));
    await waitFor(() => expect(updates()).toHaveLength(1));
    const input = updates()[0] as { tags: Array<{ text: string; category: string | null }>; variables: string[] };
    expect(input.tags.slice(2)).toEqual([
      { text: "a", category: null, translation: null },
      { text: "b", category: null, translation: null },
      { text: "{x}", category: null, translation: null },
    ]);
    expect(input.variables).toEqual(["x"]);
    expect(await screen.findByText("Added 3 tags")).toBeTruthy();
  });

  it("refuses the extra category OTHER but adds a new name as its own section", async () => {
    const user = userEvent.setup();
    render(<TemplateEditor template={template} onDeleted={() => {}} />, { wrapper: makeWrapper() });
    await user.click(screen.getByRole("button", { name: "+ New Category" }));
    await user.keyboard("other{Enter}");
    expect(screen.queryByTitle('Remove the empty "other" category')).toBeNull();
    await user.click(screen.getByRole("button", { name: "+ New Category" }));
    await user.keyboard("lighting{Enter}");
    expect(screen.getByTitle('Remove the empty "lighting" category')).toBeTruthy();
    expect(updates()).toEqual([]);
  });
});

function BasketProbe() {
  const basket = usePromptBasket();
  return (
    <div>
      <button type="button" onClick={() => basket.addTag("blue eyes", "FACIAL_FEATURES")}>
        seed basket
      </button>
      <output data-testid="basket">{basket.items.map((item) => item.text).join("|")}</output>
    </div>
  );
}

describe("adding a template to the basket", () => {
  const template = makeTemplate({
    tags: [
      { text: "woman", category: "SUBJECT", translation: null },
      { text: "blue eyes", category: "FACIAL_FEATURES", translation: null },
    ],
  });
  beforeEach(() => install(template));

  it("asks how to add to a non-empty basket; Cancel changes nothing, Add to End appends new tags", async () => {
    const user = userEvent.setup();
    render(
      <>
        <BasketProbe />
        <TemplateEditor template={template} onDeleted={() => {}} />
      </>,
      { wrapper: makeWrapper() },
    );
    const basket = () => screen.getByTestId("basket").textContent;
    await user.click(screen.getByRole("button", { name: "seed basket" }));
    await user.click(screen.getByRole("button", { name: "Add to Basket" }));
    expect(screen.getByText("The basket already has tags. How should these be added?")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(basket()).toBe("blue eyes");
    await user.click(screen.getByRole("button", { name: "Add to Basket" }));
    await user.click(screen.getByRole("button", { name: "Add to End" }));
    expect(basket()).toBe("blue eyes|woman");
  });

  it("loads straight into an empty basket", async () => {
    const user = userEvent.setup();
    render(
      <>
        <BasketProbe />
        <TemplateEditor template={template} onDeleted={() => {}} />
      </>,
      { wrapper: makeWrapper() },
    );
    await user.click(screen.getByRole("button", { name: "Add to Basket" }));
    expect(screen.getByTestId("basket").textContent).toBe("woman|blue eyes");
  });
});

describe("create template dialog", () => {
  beforeEach(() => install(makeTemplate()));

  it("shakes an empty title and sends nothing", async () => {
    const user = userEvent.setup();
    render(<CreateTemplateDialog initialMode="scratch" onClose={() => {}} onCreated={() => {}} />, {
      wrapper: makeWrapper(),
    });
    const title = screen.getByLabelText("Template name");
    await user.clear(title);
    await user.click(screen.getByRole("button", { name: "Create Blank Template" }));
    expect(title.getAttribute("data-invalid")).toBe("true");
    expect(backend.callsOf("create_prompt_template")).toEqual([]);
  });

  it("creates a template from pasted text and selects it", async () => {
    const user = userEvent.setup();
    let created: PromptTemplate | null = null;
    render(
      <CreateTemplateDialog initialMode="paste" onClose={() => {}} onCreated={(template) => (created = template)} />,
      { wrapper: makeWrapper() },
    );
    fireEvent.change(screen.getByLabelText("Prompt text"), {
      target: { value: "portrait of {character}, {mood}" },
    });
    await user.click(screen.getByRole("button", { name: "Create Template" }));
    await waitFor(() => expect(created).not.toBeNull());
    expect(backend.callsOf("create_prompt_template")[0]!.input).toEqual({
      title: "New Template",
      description: null,
      tags: [
        { text: "portrait of {character}", category: null, translation: null },
        { text: "{mood}", category: null, translation: null },
      ],
      variables: ["character", "mood"],
      folderId: null,
      personaId: null,
    });
    await act(async () => {});
    expect(screen.getByText("Created the template “New Template”.")).toBeTruthy();
  });
});
