import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { I18nProvider } from "../../app/i18n";
import { SYNC_UNAVAILABLE_MESSAGE } from "./errors";
import { SyncSettingsPage } from "./SyncSettingsPage";

afterEach(cleanup);

describe("SyncSettingsPage", () => {
  it("carries its own heading and says plainly that sync is not in this build", () => {
    render(
      <I18nProvider>
        <SyncSettingsPage />
      </I18nProvider>,
    );
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Sync");
    expect(screen.getByText("Google Drive")).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe(SYNC_UNAVAILABLE_MESSAGE);
  });
});
