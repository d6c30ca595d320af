// The first-start flow's work: deciding whether to show it, seeding the demo
// card, and storing the language and completion choices.

import type { QueryClient } from "@tanstack/react-query";

import { ipcCommands } from "../../ipc/bindings.generated";
import { DEMO_SEED_ID, buildDemoSeedInput } from "../../data/demoSeed";
import { PROMPT_CHUNKS_ROOT, invalidateLibraryImages } from "../../features/library/data";
import {
  SETTINGS_KEYS,
  SETTINGS_QUERY_ROOT,
  readAppSetting,
  unwrapResult,
  writeAppSetting,
} from "../../features/preferences/settingsStore";

export type OnboardingDecision = "skip" | "show";

export function markOnboardingComplete(): Promise<void> {
  return writeAppSetting(SETTINGS_KEYS.hasCompletedOnboarding, "true");
}

/** True when the library holds a live image other than the demo card. */
export async function vaultHasNonDemoImage(): Promise<boolean> {
  // Two items suffice: at most one of them is the demo.
  const page = unwrapResult(
    await ipcCommands.searchVaultImagesPaginated({
      personaId: null,
      unmappedOnly: false,
      tags: [],
      matchMode: "AND",
      query: null,
      subjectTypes: [],
      cursor: null,
      limit: 2,
    }),
  );
  return page.items.some((item) => item.id !== DEMO_SEED_ID);
}

async function runPrepareOnboarding(client: QueryClient): Promise<OnboardingDecision> {
  const completed = await readAppSetting(SETTINGS_KEYS.hasCompletedOnboarding);
  if (completed === "true") return "skip";

  // Someone who already has a library of their own needs no tour.
  if (await vaultHasNonDemoImage()) {
    await markOnboardingComplete();
    return "skip";
  }

  try {
    // Null means the card exists in some state (deleted included) and stays as it is.
    unwrapResult(await ipcCommands.seedDemoImage(buildDemoSeedInput()));
    // The card brings its tags along: the tag cloud and the other tag views
    // read them from the chunk lists.
    await Promise.all([
      invalidateLibraryImages(client),
      client.invalidateQueries({ queryKey: [PROMPT_CHUNKS_ROOT] }),
    ]);
  } catch (error) {
    // The welcome dialog still helps without the card.
    console.error("seedDemoImage failed", error);
  }
  return "show";
}

let pendingPrepare: Promise<OnboardingDecision> | null = null;
let early: Promise<OnboardingDecision> | null = null;

/**
 * Starts the preparation before the app has loaded (the page's first script
 * does, so that a first start's demo card is in the vault's first answers);
 * the next `prepareOnboarding` takes this answer instead of running again.
 */
export function prepareOnboardingEarly(client: QueryClient): Promise<OnboardingDecision> {
  early = prepareOnboarding(client);
  return early;
}

/** Single-flight: a call while one runs shares its answer. */
export function prepareOnboarding(client: QueryClient): Promise<OnboardingDecision> {
  if (early) {
    const answer = early;
    early = null;
    return answer;
  }
  if (pendingPrepare) return pendingPrepare;
  const run = runPrepareOnboarding(client);
  pendingPrepare = run;
  const clear = () => {
    if (pendingPrepare === run) pendingPrepare = null;
  };
  run.then(clear, clear);
  return run;
}

let languageSaveChain: Promise<void> = Promise.resolve();

/**
 * Stores the chosen language as the tag-translation language. Calls run one
 * after another, so quick successive choices end with the last one stored.
 */
export function saveOnboardingLanguage(client: QueryClient, code: string): Promise<void> {
  const run = languageSaveChain.then(async () => {
    await writeAppSetting(SETTINGS_KEYS.appLanguage, code);
    await writeAppSetting(
      SETTINGS_KEYS.includeTranslationsInCloudDecompose,
      code === "en" ? "false" : "true",
    );
    // Not awaited: the refetch may wait out the retries of a failing read
    // (a key query without a keyring), and the next choice must not wait for it.
    void client.invalidateQueries({ queryKey: SETTINGS_QUERY_ROOT });
  });
  languageSaveChain = run.catch(() => undefined);
  return run;
}
