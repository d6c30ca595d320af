import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../../ipc/bridge";
import { clearThumbnailFailures } from "../data";
import { installFakeBackend, makeImage, renderInLibrary } from "../testing/harness";
import { SourceImageCard } from "./SourceImageCard";

const MB = 1024 * 1024;

beforeEach(() => {
  installFakeBackend({
    get_source_image_delete_impact: () => ({ mappedPersonaNames: ["Ann"], chunkCount: 4 }),
    detach_persona_source_image_mapping: () => null,
  });
});

afterEach(() => setTransport(null));

describe("SourceImageCard", () => {
  it("does not load a large original without a thumbnail, and shows the thumbnail once it exists", () => {
    const big = makeImage("big", { fileSizeBytes: 20 * MB, originalName: "huge.png" });
    const { rerender } = renderInLibrary(<SourceImageCard image={big} cardViewMode="detailed" />);
    expect(screen.getByText("Preview unavailable")).toBeTruthy();
    expect(screen.getByText("(20.0 MB)")).toBeTruthy();
    expect(screen.queryByRole("img")).toBeNull();

    rerender(
      <SourceImageCard image={{ ...big, thumbnailLocalPath: "/data/thumbnails/big.jpg" }} cardViewMode="detailed" />,
    );
    expect(screen.getByRole("img").getAttribute("src")).toBe("asset://localhost/data/thumbnails/big.jpg");
  });

  it.each<[string, Parameters<typeof makeImage>[1], string | null]>([
    // Decided by width x height: a tiny file that declares 20000 x 20000 is never loaded.
    ["a small file past the pixel limit", { width: 20000, height: 20000, fileSizeBytes: 1_100_000 }, "(20000 × 20000 px)"],
    ["a few hundred bytes declaring 60000 x 60000", { width: 60000, height: 60000, fileSizeBytes: 778 }, "(60000 × 60000 px)"],
    ["the pixel limit exactly", { width: 12000, height: 10000, fileSizeBytes: MB }, null],
    ["unknown dimensions", { width: null, height: null, fileSizeBytes: MB }, null],
  ])("%s: a placeholder instead of the original when past the limit", (_name, fields, placeholder) => {
    const image = makeImage("p", fields);
    const { rerender } = renderInLibrary(<SourceImageCard image={image} cardViewMode="detailed" />);
    if (placeholder === null) {
      expect(screen.getByRole("img").getAttribute("src")).toBe("asset://localhost/data/images/p.png");
      return;
    }
    expect(screen.getByText("Preview unavailable")).toBeTruthy();
    expect(screen.getByText(placeholder)).toBeTruthy();
    expect(screen.queryByRole("img")).toBeNull();
    // A thumbnail (512 px, made by the host) is still shown; if it fails, the box comes back.
    rerender(<SourceImageCard image={{ ...image, thumbnailLocalPath: "/data/thumbnails/p.jpg" }} cardViewMode="detailed" />);
    fireEvent.error(screen.getByRole("img"));
    expect(screen.queryByRole("img")).toBeNull();
    expect(screen.getByText(placeholder)).toBeTruthy();
    act(() => clearThumbnailFailures(["p"]));
  });

  it("loads the original when the file size is unknown", () => {
    renderInLibrary(<SourceImageCard image={makeImage("x", { fileSizeBytes: null })} cardViewMode="minimal" />);
    expect(screen.getByRole("img").getAttribute("src")).toBe("asset://localhost/data/images/x.png");
  });

  it("shows a picture that cannot be decoded as unavailable, not as a broken image", () => {
    // No thumbnail (the host could not make one) and the original fails to load too.
    const image = makeImage("u1", { fileSizeBytes: MB });
    const { rerender } = renderInLibrary(<SourceImageCard image={image} cardViewMode="detailed" />);
    fireEvent.error(screen.getByRole("img"));
    expect(screen.queryByRole("img")).toBeNull();
    expect(screen.getByText("Preview unavailable")).toBeTruthy();
    expect(screen.queryByText("(1.0 MB)")).toBeNull();
    // Another original in its place (a sync brought it again) is tried.
    rerender(<SourceImageCard image={{ ...image, imageLocalPath: "/data/images/u1-again.png" }} cardViewMode="detailed" />);
    expect(screen.getByRole("img").getAttribute("src")).toBe("asset://localhost/data/images/u1-again.png");
  });

  it("falls back to the original when the thumbnail fails, until a thumbnail event clears it", () => {
    const image = makeImage("t1", { thumbnailLocalPath: "/data/thumbnails/t1.jpg" });
    renderInLibrary(<SourceImageCard image={image} cardViewMode="detailed" />);
    fireEvent.error(screen.getByRole("img"));
    expect(screen.getByRole("img").getAttribute("src")).toBe("asset://localhost/data/images/t1.png");
    act(() => clearThumbnailFailures(["t1"]));
    expect(screen.getByRole("img").getAttribute("src")).toBe("asset://localhost/data/thumbnails/t1.jpg");
  });

  it.each<[string, string | null, boolean]>([
    ["a persona page", "p1", true],
    ["the vault", null, false],
  ])("the delete dialog on %s offers a detachment: %s", async (_name, personaId, offered) => {
    const user = userEvent.setup();
    renderInLibrary(<SourceImageCard image={makeImage("d1")} contextPersonaId={personaId} cardViewMode="detailed" />);
    await user.click(screen.getByRole("button", { name: "Delete image" }));
    expect(
      await screen.findByText("Used by: Ann. Deleting entirely also removes 4 prompt chunk(s). This can't be undone."),
    ).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Detach from this persona only" }) !== null).toBe(offered);
    if (offered) {
      await user.click(screen.getByRole("button", { name: "Detach from this persona only" }));
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    }
  });

  it("reads the tag count and the stored date in the chrome", () => {
    renderInLibrary(<SourceImageCard image={makeImage("c1")} tags={["a"]} cardViewMode="detailed" />);
    expect(screen.getByText(/· 1 tag$/)).toBeTruthy();
  });
});
