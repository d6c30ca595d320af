// Checks, before any image is sent anywhere, that the chosen vision provider
// has what it needs, so the user gets a clear "go to Settings" instead of a
// failed call.

import { ipcCommands } from "../../ipc/bindings.generated";
import { unwrapCommandResult } from "../../ipc/commandResult";
import { interpolate, type Dictionary } from "../../shared/i18n";
import { en } from "../../shared/i18n/locales/en";
import { checkBaseUrl, describeUrlProblem } from "../preferences";
import { findCatalogModel, isVisionModelName } from "./ollama/catalog";
import { PROVIDER_DISPLAY_NAMES, isCloudVisionProvider, type VisionProvider } from "./providers";

export type VisionSetupProblemKind =
  | "missingKey"
  | "customNoUrl"
  | "customBadUrl"
  | "customNoModel"
  | "ollamaNoModel"
  | "ollamaTextModel";

export interface VisionSetupProblem {
  kind: VisionSetupProblemKind;
  title: string;
  message: string;
}

/** How the check reads the stored settings and keys; replaceable in tests. */
export interface VisionSetupReads {
  readSetting: (key: string) => Promise<string | null>;
  hasApiKey: (provider: string) => Promise<boolean>;
}

const ipcReads: VisionSetupReads = {
  readSetting: async (key) => unwrapCommandResult(await ipcCommands.getAppSetting(key)),
  hasApiKey: async (provider) => unwrapCommandResult(await ipcCommands.hasApiKey(provider)),
};

async function findProblem(
  provider: VisionProvider,
  reads: VisionSetupReads,
): Promise<{ kind: VisionSetupProblemKind; problem?: string } | null> {
  if (isCloudVisionProvider(provider)) {
    return (await reads.hasApiKey(provider)) ? null : { kind: "missingKey" };
  }
  if (provider === "ollama") {
    const model = (await reads.readSetting("ollama_model"))?.trim() ?? "";
    if (model === "") return { kind: "ollamaNoModel" };
    // A verified catalogue model reads images whatever its name says.
    if (!findCatalogModel(model) && !isVisionModelName(model)) return { kind: "ollamaTextModel" };
    return null;
  }
  const url = (await reads.readSetting("custom_base_url"))?.trim() ?? "";
  if (url === "") return { kind: "customNoUrl" };
  const checked = checkBaseUrl(url);
  if (!checked.ok) return { kind: "customBadUrl", problem: checked.problem };
  const model = (await reads.readSetting("custom_model"))?.trim() ?? "";
  if (model === "") return { kind: "customNoModel" };
  return null;
}

/**
 * Null when the provider is ready, else the problem with its title and message
 * in the given text table (English when none is given).
 */
export async function checkVisionSetup(
  provider: VisionProvider,
  texts: Dictionary = en,
  reads: VisionSetupReads = ipcReads,
): Promise<VisionSetupProblem | null> {
  const found = await findProblem(provider, reads);
  if (found === null) return null;
  const group = (texts.visionSetup ?? en.visionSetup) as Record<string, string>;
  const problems = (texts.aiProviders?.custom?.problems ?? en.aiProviders.custom.problems) as Record<
    string,
    string
  >;
  // In English the address's problem reads as the server settings word it
  // ("must not contain a ?query"); other languages have their own table.
  const problemText = !found.problem
    ? ""
    : texts === en
      ? describeUrlProblem(found.problem)
      : (problems[found.problem] ?? describeUrlProblem(found.problem));
  const message = interpolate(group[found.kind] ?? "", {
    provider: PROVIDER_DISPLAY_NAMES[provider],
    problem: problemText,
  });
  return {
    kind: found.kind,
    title: found.kind === "missingKey" ? group.titleApiKey! : group.titleSetup!,
    message,
  };
}
