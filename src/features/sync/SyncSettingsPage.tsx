import { useDictionary } from "../../shared/i18n";
import { SYNC_PROVIDERS } from "./providers";
import { SyncProviderSection } from "./SyncProviderSection";
import "./SyncSettingsPage.css";

/** The sync settings page: one section per offered drive. */
export function SyncSettingsPage() {
  const t = useDictionary();
  return (
    <section className="sync-settings" aria-labelledby="sync-settings-title">
      <h2 id="sync-settings-title" className="sync-settings__title">
        {t.settingsNav?.sync ?? "Sync"}
      </h2>
      {SYNC_PROVIDERS.map((provider) => (
        <div key={provider.id} className="sync-settings__card">
          <h3 className="sync-settings__provider">{provider.label}</h3>
          <SyncProviderSection provider={provider.id} label={provider.label} />
        </div>
      ))}
    </section>
  );
}
