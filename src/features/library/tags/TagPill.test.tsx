import { fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../../ipc/bridge";
import { usePromptBasket } from "../basket";
import { installFakeBackend, renderInLibrary } from "../testing/harness";
import { TagPill } from "./TagPill";

function BasketProbe() {
  const { isTagInBasket } = usePromptBasket();
  return <output aria-label="in basket">{String(isTagInBasket("red hat"))}</output>;
}

beforeEach(() => {
  window.localStorage.clear();
  installFakeBackend({});
});

afterEach(() => {
  setTransport(null);
  vi.unstubAllGlobals();
});

describe("TagPill", () => {
  it("a click puts the tag in the basket; an Alt+click toggles the filter instead", async () => {
    const onClick = vi.fn();
    const user = userEvent.setup();
    renderInLibrary(
      <>
        <TagPill label="red hat" category="ATTIRE_DETAILS" onClick={onClick} onAddToBasket={() => undefined} />
        <BasketProbe />
      </>,
    );
    const main = screen.getByRole("button", { name: "Add red hat to prompt basket" });
    await user.keyboard("{Alt>}");
    await user.click(main);
    await user.keyboard("{/Alt}");
    expect(onClick).toHaveBeenCalledWith("red hat");
    expect(screen.getByLabelText("in basket").textContent).toBe("false");
  });

  it("a plain click calls the basket action with the tag and category", async () => {
    const onClick = vi.fn();
    const onAdd = vi.fn();
    const user = userEvent.setup();
    renderInLibrary(<TagPill label="red hat" category="ATTIRE_DETAILS" onClick={onClick} onAddToBasket={onAdd} />);
    await user.click(screen.getByRole("button", { name: "Add red hat to prompt basket" }));
    expect(onAdd).toHaveBeenCalledWith("red hat", "ATTIRE_DETAILS");
    expect(onClick).not.toHaveBeenCalled();
  });

  it("offers only the tag when the translation is the tag in another case", async () => {
    renderInLibrary(<TagPill label="Cat" translation="cat" />);
    fireEvent.contextMenu(screen.getByText("Cat"), { clientX: 10, clientY: 10 });
    const menu = await screen.findByRole("menu", { name: "Cat" });
    expect(Array.from(menu.querySelectorAll("[role=menuitem]")).map((e) => e.firstChild?.textContent)).toEqual([
      "Copy Tag",
    ]);
  });

  it("copies an entry with a toast, and reports a refused clipboard", async () => {
    // After the user-event set-up, which installs a clipboard of its own.
    const user = userEvent.setup();
    const writeText = vi.fn(async (_text: string) => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    renderInLibrary(<TagPill label="cat" translation="猫" />);

    fireEvent.contextMenu(screen.getByText("cat"), { clientX: 10, clientY: 10 });
    await user.click(await screen.findByRole("menuitem", { name: /Copy Tag & Translation/ }));
    expect(writeText).toHaveBeenCalledWith("cat (猫)");
    expect(await screen.findByText('Copied: "cat (猫)"')).toBeTruthy();
    expect(screen.queryByRole("menu")).toBeNull();

    writeText.mockRejectedValueOnce(new Error("denied"));
    fireEvent.contextMenu(screen.getByText("cat"), { clientX: 10, clientY: 10 });
    await screen.findByRole("menu");
    fireEvent.keyDown(window, { key: "Enter" });
    await waitFor(() => expect(screen.getByText("Couldn't copy to the clipboard")).toBeTruthy());
  });

  it("Escape closes the menu before anything else in the page sees it", async () => {
    const outer = vi.fn();
    document.addEventListener("keydown", outer);
    renderInLibrary(<TagPill label="cat" />);
    fireEvent.contextMenu(screen.getByText("cat"), { clientX: 10, clientY: 10 });
    await screen.findByRole("menu");
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    expect(outer).not.toHaveBeenCalled();
    document.removeEventListener("keydown", outer);
  });
});
