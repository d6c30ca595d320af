import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { setTransport, type HostState } from "../ipc/bridge";
import { I18nProvider } from "../shared/i18n";
import { HostGoneNotice } from "./HostGoneNotice";

function hostWith(initial: HostState) {
  let state = initial;
  const listeners = new Set<(s: HostState) => void>();
  setTransport({
    serveToken: "0123456789abcdef",
    invoke: async () => null,
    listen: async () => () => undefined,
    hostState: () => state,
    onHostStateChange: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  });
  return (next: HostState) => {
    state = next;
    for (const l of listeners) l(next);
  };
}

describe("HostGoneNotice", () => {
  afterEach(() => {
    cleanup();
    setTransport(null);
  });

  it.each<[Exclude<HostState, "running">, RegExp, RegExp]>([
    ["stopped", /Corvana has stopped/, /You quit Corvana from this tab/],
    ["unreachable", /Corvana is not running/, /lost Corvana/],
  ])("says plainly when the host is %s and how to start it again", (state, title, body) => {
    const change = hostWith("running");
    render(
      <I18nProvider>
        <HostGoneNotice />
      </I18nProvider>,
    );
    expect(screen.queryByRole("alertdialog")).toBeNull();
    act(() => change(state));
    const notice = screen.getByRole("alertdialog");
    expect(notice.textContent).toMatch(title);
    expect(notice.textContent).toMatch(body);
    expect(notice.textContent).toContain("corvana --serve");
    expect(notice.textContent).toMatch(/new address/);
  });
});
