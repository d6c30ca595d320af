import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { AppRoot } from "./app/AppRoot";
import { bootstrap } from "./app/bootstrap";
import { preloadInitialDictionary } from "./app/i18n";
import { holdStartupWorkUntilVaultOpens } from "./app/vaultOpening";
import "./styles/tokens.css";
import "./styles/app.css";

// Error reporting starts before the first render so that its errors are
// caught; the consent read does not hold the render back.
void bootstrap().catch((error: unknown) => {
  console.error("bootstrap failed", error);
});

// Background start-up work leaves the vault's first answers the right of way.
holdStartupWorkUntilVaultOpens();

const rootElement = document.getElementById("root");
if (rootElement) {
  void preloadInitialDictionary().then(() => {
    createRoot(rootElement).render(
      <StrictMode>
        <AppRoot />
      </StrictMode>,
    );
  });
}
