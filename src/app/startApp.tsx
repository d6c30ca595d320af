import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import "../styles/tokens.css";
import "../styles/app.css";
import { AppRoot } from "./AppRoot";
import { bootstrap } from "./bootstrap";
import { preloadInitialDictionary } from "../shared/i18n";
import { holdStartupWorkUntilVaultOpens } from "../shared/vaultOpening";

/** Arms error reporting and draws the app into `rootElement`. */
export function startApp(rootElement: HTMLElement | null): void {
  // Error reporting starts before the first render so that its errors are
  // caught; the consent read does not hold the render back.
  void bootstrap().catch((error: unknown) => {
    console.error("bootstrap failed", error);
  });

  // Background start-up work leaves the vault's first answers the right of way.
  holdStartupWorkUntilVaultOpens();

  if (rootElement) {
    void preloadInitialDictionary().then(() => {
      createRoot(rootElement).render(
        <StrictMode>
          <AppRoot />
        </StrictMode>,
      );
    });
  }
}
