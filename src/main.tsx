import { prepareOnboardingEarly } from "./app/onboarding/onboardingFlow";
import { queryClient } from "./shared/queryClient";
import { prefetchVaultOpening } from "./features/library/data";

// The app opens on the vault. Its first answers are asked for before anything
// else, by this small first script, so that they travel while the browser
// still compiles and runs the rest of the app, which loads next. On a first
// start the demo card is seeded just before, so that those answers already
// hold it; otherwise that costs one read of a setting.
const prefetch = () => prefetchVaultOpening(queryClient);
prepareOnboardingEarly(queryClient).then(prefetch, prefetch);

void import("./app/startApp").then(({ startApp }) => startApp(document.getElementById("root")));
