import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { setTransport } from "../../../ipc/bridge";
import { ChunkPanel } from "./ChunkPanel";
import { InspectorPanel } from "./InspectorPanel";
import { useDecomposeQueue, type DecomposeQueueValue } from "../../analysis/DecomposeQueueProvider";
import { installBackend, renderLibrary, waitingAnalyzer } from "./testSupport";

afterEach(() => {
  cleanup();
  setTransport(null);
});

const stamp = "2026-01-05 09:07:00";
const persona = (id: string, name: string) => ({
  id,
  name,
  description: null,
  createdAt: stamp,
  updatedAt: stamp,
  localUpdatedAt: stamp,
  isDeleted: false,
  targetCategories: null,
  icon: "user",
});
const image = {
  id: "img",
  imageLocalPath: "/data/images/img.png",
  thumbnailLocalPath: null,
  width: 10,
  height: 10,
  fileSizeBytes: 100,
  originalName: "cat.png",
  metadata: null,
  subjectType: null,
  createdAt: stamp,
  isDemo: false,
};
const mapping = (personaId: string) => ({
  id: `m-${personaId}`,
  personaId,
  sourceImageId: "img",
  localUpdatedAt: stamp,
  isDeleted: false,
});
const chunk = (id: string, category: string, textEn: string) => ({
  id,
  sourceImageId: "img",
  category,
  textEn,
  confidence: 1,
  createdAt: stamp,
  localUpdatedAt: stamp,
  isDeleted: false,
});

function renderPanel(answers: Record<string, unknown> = {}) {
  const backend = installBackend({
    get_source_image: image,
    list_personas: [persona("a", "Alpha"), persona("b", "Beta"), persona("c", "Gamma")],
    list_persona_source_image_mappings_by_image: [mapping("c"), mapping("b")],
    ...answers,
  });
  renderLibrary(
    <InspectorPanel sourceImageId="img" imagePath="/data/images/img.png" originalName="cat.png" contextPersonaId={null} onClose={() => {}} />,
  );
  return backend;
}

describe("inspector panel", () => {
  it.each([
    ["within the pixel limit: the original", { width: 4000, height: 3000 }, "/data/images/img.png"],
    ["past it, with a thumbnail: the thumbnail", { width: 20000, height: 20000, thumbnailLocalPath: "/data/thumbnails/img.jpg" }, "/data/thumbnails/img.jpg"],
    ["past it, without one: a placeholder with the size", { width: 60000, height: 60000 }, null],
  ])("picture %s", async (_name, fields, shown) => {
    renderPanel({ get_source_image: { ...image, ...fields } });
    await waitFor(() => expect(document.querySelector(".zoom-viewer[aria-busy]")).toBeNull());
    const img = document.querySelector("img.zoom-viewer-image");
    if (shown === null) {
      expect(img).toBeNull();
      expect(screen.getByRole("img", { name: "Preview unavailable" }).textContent).toContain("(60000 × 60000 px)");
    } else {
      expect(img?.getAttribute("src")).toBe(`asset://localhost${shown}`);
    }
  });

  it("shows the first linked persona and detaches every link when moved to the Inbox", async () => {
    const backend = renderPanel();
    const select = screen.getByRole("button", { name: "Persona" });
    await waitFor(() => expect(select.textContent).toContain("Beta"));
    await userEvent.click(select);
    await userEvent.click(within(screen.getByRole("listbox")).getByRole("option", { name: "No persona (Inbox)" }));
    await waitFor(() => expect(screen.getByText("Persona updated")).toBeTruthy());
    expect(backend.callsOf("detach_persona_source_image_mapping")).toEqual([
      { personaId: "b", sourceImageId: "img" },
      { personaId: "c", sourceImageId: "img" },
    ]);
    expect(backend.callsOf("create_persona_source_image_mapping")).toEqual([]);
  });

  it("stops at the first failed link change and says so", async () => {
    const backend = renderPanel({
      detach_persona_source_image_mapping: () => {
        throw "not found: no active mapping";
      },
    });
    await waitFor(() => expect(screen.getByRole("button", { name: "Persona" }).textContent).toContain("Beta"));
    await userEvent.click(screen.getByRole("button", { name: "Persona" }));
    await userEvent.click(within(screen.getByRole("listbox")).getByRole("option", { name: "Alpha" }));
    expect(await screen.findByText("Couldn't change the persona. Try again in a moment.")).toBeTruthy();
    expect(backend.callsOf("detach_persona_source_image_mapping")).toHaveLength(1);
    expect(backend.callsOf("create_persona_source_image_mapping")).toEqual([]);
  });

  it("renames only to a new, non-blank name", async () => {
    const backend = renderPanel({ update_source_image: { ...image, originalName: "dog.png" } });
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "cat.png" }));
    await user.clear(screen.getByRole("textbox", { name: "Image name" }));
    await user.type(screen.getByRole("textbox", { name: "Image name" }), "   {Enter}");
    await user.click(screen.getByRole("button", { name: "cat.png" }));
    await user.keyboard("{Enter}");
    expect(backend.callsOf("update_source_image")).toEqual([]);

    await user.click(screen.getByRole("button", { name: "cat.png" }));
    await user.clear(screen.getByRole("textbox", { name: "Image name" }));
    await user.type(screen.getByRole("textbox", { name: "Image name" }), " dog.png {Enter}");
    await waitFor(() => expect(screen.getByRole("button", { name: "dog.png" })).toBeTruthy());
    expect(backend.callsOf("update_source_image")).toEqual([{ id: "img", originalName: "dog.png", metadata: null }]);

    await user.click(screen.getByRole("button", { name: "dog.png" }));
    await user.clear(screen.getByRole("textbox", { name: "Image name" }));
    await user.keyboard("{Enter}");
    expect(screen.getByRole("button", { name: "dog.png" })).toBeTruthy();
  });
});

describe("chunk panel", () => {
  function renderChunks(chunks: unknown[]) {
    const backend = installBackend({ list_prompt_chunks: chunks });
    renderLibrary(<ChunkPanel sourceImageId="img" imagePath="/data/images/img.png" provider="gemini" onTagClick={() => {}} />);
    return backend;
  }

  it("asks how to save a new analysis when chunks exist", async () => {
    renderChunks([chunk("c1", "SUBJECT", "cat")]);
    await userEvent.click(await screen.findByRole("button", { name: "Re-decompose with Vision LLM" }));
    expect(screen.getByRole("dialog", { name: "Re-decompose" })).toBeTruthy();
    expect(document.activeElement?.textContent).toContain("Add to existing results");
  });

  it("offers Deepen only for analysis categories", async () => {
    renderChunks([chunk("c1", "HAIR_STYLE", "red hair"), chunk("c2", "CUSTOM", "mine")]);
    await screen.findByText("red hair");
    expect(screen.getAllByRole("button", { name: "+ Deepen" })).toHaveLength(1);
  });

  it("deletes a chunk whose text is cleared and hides it at once", async () => {
    const backend = renderChunks([chunk("c1", "SUBJECT", "cat, kitten"), chunk("c2", "CUSTOM", "mine")]);
    const user = userEvent.setup();
    await screen.findByText("kitten");
    await user.click(screen.getAllByRole("button", { name: "Edit text" })[0]);
    await user.clear(screen.getByRole("textbox"));
    await user.tab();
    expect(screen.queryByText("kitten")).toBeNull();
    await waitFor(() => expect(backend.callsOf("delete_prompt_chunk")).toEqual([{ id: "c1" }]));
    expect(backend.callsOf("update_prompt_chunk")).toEqual([]);
  });

  it("shows a chunk again when its deletion fails", async () => {
    const backend = installBackend({
      list_prompt_chunks: [chunk("c1", "SUBJECT", "cat, kitten")],
      delete_prompt_chunk: () => {
        throw "database error: locked";
      },
    });
    renderLibrary(<ChunkPanel sourceImageId="img" imagePath="/data/images/img.png" provider="gemini" onTagClick={() => {}} />);
    const user = userEvent.setup();
    await screen.findByText("kitten");
    await user.click(screen.getByRole("button", { name: "Edit text" }));
    await user.clear(screen.getByRole("textbox"));
    await user.tab();
    await waitFor(() => expect(backend.callsOf("delete_prompt_chunk")).toHaveLength(1));
    expect(await screen.findByText("kitten")).toBeTruthy();
  });

  it("queues a replace at once for an image without chunks and shows the running analysis", async () => {
    installBackend({ has_api_key: true });
    const { analyzer, requests } = waitingAnalyzer();
    renderLibrary(<ChunkPanel sourceImageId="img" imagePath="/data/images/img.png" provider="gemini" onTagClick={() => {}} />, {
      analyzer,
    });
    await userEvent.click(await screen.findByRole("button", { name: "Decompose with Vision LLM" }));
    expect(await screen.findByText("Analyzing… (running in background)")).toBeTruthy();
    expect(requests).toEqual([{ sourceImageId: "img", kind: "decompose" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("button", { name: /Cancel all/ })).toBeNull();
  });

  it("offers to cancel every running analysis when several run", async () => {
    installBackend({ has_api_key: true });
    const { analyzer } = waitingAnalyzer();
    let queue: DecomposeQueueValue | undefined;
    function Probe() {
      queue = useDecomposeQueue();
      return null;
    }
    renderLibrary(
      <>
        <Probe />
        <ChunkPanel sourceImageId="img" imagePath="/data/images/img.png" provider="gemini" onTagClick={() => {}} />
      </>,
      { analyzer },
    );
    for (const id of ["img", "two", "three"]) void queue!.enqueueDecompose(id, `/data/images/${id}.png`, "gemini");
    await userEvent.click(await screen.findByRole("button", { name: "Cancel all (3)" }));
    expect(await screen.findByRole("button", { name: "Decompose with Vision LLM" })).toBeTruthy();
  });

  it("adds a custom chunk that opens blank in editing", async () => {
    const backend = renderChunks([chunk("c1", "SUBJECT", "cat")]);
    await userEvent.click(await screen.findByRole("button", { name: "+ Add custom chunk" }));
    await waitFor(() =>
      expect(backend.callsOf("create_prompt_chunk")).toEqual([
        { sourceImageId: "img", input: { category: "CUSTOM", textEn: "", confidence: 1 } },
      ]),
    );
  });
});
