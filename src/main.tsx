import { queryClient } from "./app/queryClient";
import { prefetchVaultOpening } from "./features/library/data";

// The app opens on the vault. Its first answers are asked for before anything
// else, by this small first script, so that they travel while the browser
// still compiles and runs the rest of the app, which loads next.
prefetchVaultOpening(queryClient);

void import("./app/startApp").then(({ startApp }) => startApp(document.getElementById("root")));
