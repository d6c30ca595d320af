import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../../ipc/bridge";
import { installFakeBackend, renderInLibrary } from "../testing/harness";
import { DeleteImageDialog } from "./DeleteImageDialog";

afterEach(() => setTransport(null));

function backend(deleteFails: boolean) {
  return installFakeBackend({
    get_app_setting: () => null,
    get_source_image_delete_impact: () => ({ mappedPersonaNames: ["Ann"], chunkCount: 3 }),
    delete_source_image: () => {
      if (deleteFails) throw "not found: source image demo";
      return null;
    },
  });
}

describe("DeleteImageDialog", () => {
  it.each([
    [false, true],
    [true, false],
  ])("the demo guide asks the short question (delete fails: %s; done: %s)", async (deleteFails, done) => {
    const fake = backend(deleteFails);
    const onDone = vi.fn();
    const user = userEvent.setup();
    renderInLibrary(<DeleteImageDialog imageId="demo" isDemo onCancel={() => {}} onDone={onDone} />);
    expect(screen.getByRole("dialog", { name: "Delete the demo guide?" })).toBeTruthy();
    const remove = screen.getByRole("button", { name: "Delete" });
    expect(document.activeElement).toBe(remove);
    await user.click(remove);
    await waitFor(() => expect(fake.callsOf("delete_source_image")).toEqual([{ id: "demo" }]));
    if (done) await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    else expect((await screen.findByRole("alert")).textContent).toMatch(/not found: source image demo/);
    expect(onDone).toHaveBeenCalledTimes(done ? 1 : 0);
    expect(fake.callsOf("get_source_image_delete_impact")).toHaveLength(0);
  });

  it("any other image shows what the deletion removes", async () => {
    backend(false);
    renderInLibrary(<DeleteImageDialog imageId="a" isDemo={false} onCancel={() => {}} onDone={() => {}} />);
    expect(
      await screen.findByText(
        "Used by: Ann. Deleting entirely also removes 3 prompt chunk(s). This can't be undone.",
      ),
    ).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Detach from this persona only" })).toBeNull();
  });
});
