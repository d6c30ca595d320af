import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";

import { invoke } from "./ipc/bridge";

type Outcome =
  | { state: "waiting" }
  | { state: "answered"; text: string }
  | { state: "rejected"; text: string };

function describeError(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return JSON.stringify(error);
}

function App() {
  const [personas, setPersonas] = useState<Outcome>({ state: "waiting" });

  useEffect(() => {
    let live = true;
    invoke<unknown>("list_personas").then(
      (answer) => {
        if (live) setPersonas({ state: "answered", text: JSON.stringify(answer, null, 2) });
      },
      (error: unknown) => {
        if (live) setPersonas({ state: "rejected", text: describeError(error) });
      },
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main>
      <h1>Corvana</h1>
      <section>
        <h2>Personas</h2>
        {personas.state === "waiting" ? (
          <p data-testid="personas-waiting">Loading…</p>
        ) : (
          <pre data-testid={`personas-${personas.state}`}>{personas.text}</pre>
        )}
      </section>
    </main>
  );
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
