import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UI_LANGUAGE_STORAGE_KEY, preloadInitialDictionary } from "../../../shared/i18n";
import { dictionaries, ko } from "../../../shared/i18n/locales";
import { setTransport } from "../../../ipc/bridge";
import { installFakeBackend, makeImage, renderInLibrary, type FakeBackend } from "../testing/harness";
import { ImageImportControl } from "./ImageImportControl";
import { PendingImportCard, useCancelPendingImport } from "./PendingImportCard";
import { usePendingImports } from "./PendingImportsProvider";
import { useRecentlyAdded } from "./RecentlyAddedProvider";

const analysis = vi.hoisted(() => ({
  enqueueDecompose: vi.fn(async () => undefined),
  checkVisionSetup: vi.fn(async (): Promise<unknown> => null),
}));

vi.mock("../../analysis", async (original) => ({
  ...(await original<typeof import("../../analysis")>()),
  checkVisionSetup: analysis.checkVisionSetup,
  useDecomposeQueue: () => ({ tasks: new Map(), enqueueDecompose: analysis.enqueueDecompose }),
}));

function Placeholders() {
  const { pendingImports } = usePendingImports();
  const cancel = useCancelPendingImport();
  return (
    <ul aria-label="placeholders">
      {pendingImports.map((p) => (
        <li key={p.id}>
          <PendingImportCard pending={p} onCancel={cancel} />
        </li>
      ))}
    </ul>
  );
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let settings: Record<string, string | null>;
let backend: FakeBackend;
let importAnswers: Map<string, ReturnType<typeof deferred<unknown>>>;

beforeEach(() => {
  settings = {};
  importAnswers = new Map();
  analysis.enqueueDecompose.mockClear();
  analysis.checkVisionSetup.mockReset().mockResolvedValue(null);
  backend = installFakeBackend({
    get_app_setting: (args) => settings[args.key as string] ?? null,
    import_source_image: (args) => {
      const path = args.sourcePath as string;
      const answer = deferred<unknown>();
      importAnswers.set(path, answer);
      return answer.promise;
    },
    cancel_pending_import: () => null,
    search_vault_images_paginated: () => ({ items: [], totalCount: 0, nextCursor: null, tagsByImageId: {}, personaIdsByImageId: {} }),
  });
});

afterEach(() => setTransport(null));

async function drop(paths: string[]) {
  await act(async () => {
    backend.emit("drag-enter", { paths, position: { x: 1, y: 1 } });
    backend.emit("drag-drop", { paths, position: { x: 1, y: 1 } });
  });
}

async function renderControl(personaId?: string) {
  const view = renderInLibrary(
    <>
      <ImageImportControl personaId={personaId} />
      <Placeholders />
    </>,
  );
  // The drop listener registers asynchronously.
  await act(async () => undefined);
  return view;
}

describe("ImageImportControl", () => {
  it("imports accepted drops one at a time in order and refuses the others with a toast", async () => {
    await renderControl("persona-1");
    await drop(["/in/a.png", "/in/notes.txt", "/in/b.JPEG"]);

    expect(screen.getAllByRole("button", { name: "Cancel import" })).toHaveLength(2);
    expect(screen.getByText("Unsupported format: .txt (Allowed: PNG, JPG, JPEG, WEBP)")).toBeTruthy();
    await waitFor(() => expect(importAnswers.has("/in/a.png")).toBe(true));
    expect(importAnswers.has("/in/b.JPEG")).toBe(false);
    expect(screen.getByRole("button", { name: "Importing..." })).toHaveProperty("disabled", true);

    await act(async () => importAnswers.get("/in/a.png")!.resolve(makeImage("img-a")));
    await waitFor(() => expect(importAnswers.has("/in/b.JPEG")).toBe(true));
    const calls = backend.callsOf("import_source_image");
    expect(calls.map((c) => [c.sourcePath, c.initialPersonaId])).toEqual([
      ["/in/a.png", "persona-1"],
      ["/in/b.JPEG", "persona-1"],
    ]);
    expect(typeof calls[0]!.importId).toBe("string");

    await act(async () => importAnswers.get("/in/b.JPEG")!.resolve(makeImage("img-b")));
    await waitFor(() => expect(screen.queryAllByRole("button", { name: "Cancel import" })).toHaveLength(0));
    await waitFor(() => expect(analysis.enqueueDecompose).toHaveBeenCalledTimes(2));
    expect(analysis.enqueueDecompose).toHaveBeenCalledWith("img-a", "/data/images/img-a.png", "gemini");
  });

  it("names each dropped address that is no file here and imports the rest", async () => {
    await renderControl();
    await act(async () => {
      backend.emit("drag-drop", {
        paths: ["/in/my photo.png"],
        unreadable: ["https://example.test/cat.png"],
        position: { x: 1, y: 1 },
      });
    });
    expect(screen.getByText('Import failed: "https://example.test/cat.png" is not a file on this computer.')).toBeTruthy();
    await waitFor(() => expect(importAnswers.has("/in/my photo.png")).toBe(true));
    expect(backend.callsOf("import_source_image")).toHaveLength(1);
  });

  it.each<[string, string | null, number]>([
    ["switched off", "false", 0],
    ["any other value", "0", 1],
    ["unset", null, 1],
  ])("automatic analysis %s", async (_name, value, runs) => {
    settings.auto_decompose = value;
    await renderControl();
    await waitFor(() => expect(backend.callsOf("get_app_setting").length).toBeGreaterThan(0));
    await drop(["/in/a.webp"]);
    await waitFor(() => expect(importAnswers.has("/in/a.webp")).toBe(true));
    await act(async () => importAnswers.get("/in/a.webp")!.resolve(makeImage("x")));
    await waitFor(() => expect(screen.queryAllByRole("button", { name: "Cancel import" })).toHaveLength(0));
    await act(async () => undefined);
    expect(analysis.enqueueDecompose).toHaveBeenCalledTimes(runs);
  });

  it.each([
    ["en", "Go to Settings"],
    ["ko", ko.visionSetup.goToSettings],
  ] as const)(
    "in language %s shows the setup dialog instead of analysing, its check worded in that language",
    async (language, goToSettings) => {
      window.localStorage.setItem(UI_LANGUAGE_STORAGE_KEY, language);
      // As the app's entry does: the stored language's texts are here before the first render.
      await preloadInitialDictionary();
      try {
        analysis.checkVisionSetup.mockResolvedValue({ kind: "missingKey", title: "API key required", message: "No key." });
        await renderControl();
        await drop(["/in/a.png"]);
        await waitFor(() => expect(importAnswers.has("/in/a.png")).toBe(true));
        await act(async () => importAnswers.get("/in/a.png")!.resolve(makeImage("x")));
        expect(await screen.findByRole("dialog", { name: "API key required" })).toBeTruthy();
        expect(screen.getByRole("button", { name: goToSettings })).toBeTruthy();
        expect(analysis.checkVisionSetup).toHaveBeenCalledWith(expect.any(String), dictionaries[language]);
        expect(analysis.enqueueDecompose).not.toHaveBeenCalled();
      } finally {
        window.localStorage.removeItem(UI_LANGUAGE_STORAGE_KEY);
      }
    },
  );

  it("cancelling drops the placeholder at once and a refused import shows no failure toast", async () => {
    const user = userEvent.setup();
    await renderControl();
    await drop(["/in/a.png", "/in/b.png"]);
    await waitFor(() => expect(importAnswers.has("/in/a.png")).toBe(true));

    await user.click(screen.getAllByRole("button", { name: "Cancel import" })[1]!);
    expect(screen.getAllByRole("button", { name: "Cancel import" })).toHaveLength(1);
    expect(screen.getByText("Image import canceled.")).toBeTruthy();
    await waitFor(() => expect(backend.callsOf("cancel_pending_import")).toHaveLength(1));

    await act(async () => importAnswers.get("/in/a.png")!.resolve(makeImage("x")));
    await waitFor(() => expect(importAnswers.has("/in/b.png")).toBe(true));
    await act(async () => importAnswers.get("/in/b.png")!.reject("import cancelled"));
    expect(await screen.findByText("import cancelled")).toBeTruthy();
    expect(screen.queryByText(/Import failed/)).toBeNull();
  });

  it("a failed import shows a toast and the inline error", async () => {
    await renderControl();
    await drop(["/in/a.png"]);
    await waitFor(() => expect(importAnswers.has("/in/a.png")).toBe(true));
    await act(async () => importAnswers.get("/in/a.png")!.reject("unsupported image extension: gif"));
    expect(await screen.findByText("Import failed: unsupported image extension: gif")).toBeTruthy();
    expect(screen.getByText("unsupported image extension: gif")).toBeTruthy();
    expect(screen.queryAllByRole("button", { name: "Cancel import" })).toHaveLength(0);
  });
});

it("useRecentlyAdded outside its provider fails and names the hook and the provider", () => {
  function Bare() {
    useRecentlyAdded();
    return null;
  }
  const original = console.error;
  console.error = () => {};
  try {
    expect(() => render(<Bare />)).toThrow("useRecentlyAdded() must be used within a RecentlyAddedProvider");
  } finally {
    console.error = original;
  }
});
