// The error-reporting consent: one write shared by the General page and the
// onboarding. The reporter is switched only after the choice is stored, so
// what it does always matches what the settings table says.

import type { QueryClient } from "@tanstack/react-query";

import { errorReporter } from "../errorReporting";
import { SETTINGS_KEYS, flagText, settingsQueryKey, writeAppSetting } from "./settingsStore";

export async function saveErrorReportingOptIn(client: QueryClient, on: boolean): Promise<void> {
  await writeAppSetting(SETTINGS_KEYS.errorReportingOptedIn, flagText(on));
  errorReporter.setEnabled(on);
  await client.invalidateQueries({
    queryKey: settingsQueryKey(SETTINGS_KEYS.errorReportingOptedIn),
  });
}
