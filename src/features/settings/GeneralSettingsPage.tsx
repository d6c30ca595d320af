import { useState } from "react";
import { useQueryClient } from "@tanstack/react-query";

import { UI_LANGUAGES, interpolate, useI18n, type UiLanguage } from "../../shared/i18n";
import { ConfirmDialog, Select, ToggleSwitch, useToast, writeClipboard } from "../../shared/ui";
import { ipcCommands } from "../../ipc/bindings.generated";
import { errorReporter } from "../errorReporting";
import { SettingsCard, SettingsField } from "./ai/blocks";
import { AppearanceSection } from "./AppearanceSection";
import { saveErrorReportingOptIn } from "../preferences";
import { formatByteSize } from "./formatByteSize";
import { SettingRow } from "./SettingRow";
import { SETTINGS_KEYS, parseDefaultOffFlag, unwrapResult, useParsedAppSetting } from "../preferences";

import "./settings.css";
import { clearEmbeddingModelCache } from "../translation";

/** The word the user types to confirm a reset of all local data. */
export const RESET_CONFIRMATION_WORD = "RESET";

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

export interface GeneralSettingsPageProps {
  onOpenTagTranslationSettings: () => void;
}

export function GeneralSettingsPage({ onOpenTagTranslationSettings }: GeneralSettingsPageProps) {
  const { t } = useI18n();
  return (
    <>
      <h1 className="settings-page-title">{t.general.title}</h1>
      <SettingsCard>
        <InterfaceLanguageField onOpenTagTranslationSettings={onOpenTagTranslationSettings} />
      </SettingsCard>
      <AppearanceSection />
      <ErrorReportingSection />
      <CacheClearSection />
      <DangerZoneSection />
    </>
  );
}

// ---------------------------------------------------------------------------

/** The interface language; the tag-translation language is set on its own page. */
function InterfaceLanguageField({
  onOpenTagTranslationSettings,
}: {
  onOpenTagTranslationSettings: () => void;
}) {
  const { t, locale, setLocale } = useI18n();
  return (
    <SettingsField
      label={t.appearance.language.label}
      caption={
        <>
          {t.appearance.language.tagTranslationNote}{" "}
          <button type="button" className="settings-link" onClick={onOpenTagTranslationSettings}>
            {t.appearance.language.tagTranslationLink}
          </button>
        </>
      }
    >
      <Select
        value={locale}
        onChange={(value) => setLocale(value as UiLanguage)}
        options={UI_LANGUAGES}
        fullWidth
      />
    </SettingsField>
  );
}

// ---------------------------------------------------------------------------

export function ErrorReportingSection() {
  const { t } = useI18n();
  const client = useQueryClient();
  const optIn = useParsedAppSetting(SETTINGS_KEYS.errorReportingOptedIn, parseDefaultOffFlag);
  const [saving, setSaving] = useState(false);
  const [reportOpen, setReportOpen] = useState(false);
  const known = optIn.isSuccess;
  const on = known && optIn.data;

  const onToggle = (next: boolean) => {
    setSaving(true);
    // The switch follows the stored value: a failed write leaves it as it was.
    saveErrorReportingOptIn(client, next)
      .catch((error: unknown) => console.error("saving the error-reporting choice failed", error))
      .finally(() => setSaving(false));
  };

  return (
    <SettingsCard>
      <h3 className="settings-card-title">{t.errorReporting.title}</h3>
      <SettingRow
        title={t.errorReporting.autoReportLabel}
        caption={t.errorReporting.autoReportCaption}
        control={
          <ToggleSwitch
            checked={on}
            onChange={onToggle}
            disabled={saving}
            label={t.errorReporting.autoReportCheckboxLabel}
          />
        }
      >
        {known && (
          <div className="setting-row-note">
            {on ? t.errorReporting.autoReportOnNote : t.errorReporting.autoReportOffNote}
          </div>
        )}
      </SettingRow>
      <SettingRow
        title={t.errorReporting.foundBugLabel}
        caption={t.errorReporting.foundBugCaption}
        control={
          <button type="button" className="settings-button" onClick={() => setReportOpen(true)}>
            {t.errorReporting.reportBugButton}
          </button>
        }
      />
      {reportOpen && <ReportProblemDialog onClose={() => setReportOpen(false)} />}
    </SettingsCard>
  );
}

export function ReportProblemDialog({ onClose }: { onClose: () => void }) {
  const { showToast } = useToast();
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  // Without a report service nothing can be sent: the report is copied for the user to pass on.
  const canSend = errorReporter.hasCollector;
  const [uncopied, setUncopied] = useState<string | null>(null);
  const trimmed = text.trim();

  const send = async () => {
    if (trimmed === "" || sending) return;
    setSending(true);
    const sent = await errorReporter.sendUserReport(trimmed);
    setSending(false);
    if (sent) {
      showToast("Thanks — your report was sent.", "success");
      onClose();
    } else {
      showToast("Couldn't send the report right now. Please try again later.", "error");
    }
  };

  const copy = async () => {
    if (trimmed === "" || sending) return;
    setSending(true);
    const report = await errorReporter.copyableUserReport(trimmed);
    const copied = await writeClipboard(report);
    setSending(false);
    if (copied) {
      showToast("Report copied. Paste it into a message to whoever looks after this app for you.", "success");
      onClose();
    } else {
      // The clipboard refused: the report stays in view to copy by hand.
      setUncopied(report);
      showToast("Couldn't copy the report. Select the report below and copy it by hand.", "error");
    }
  };

  return (
    <ConfirmDialog
      title="Report a bug"
      tone="accent"
      cancelLabel="Cancel"
      confirmLabel={sending ? (canSend ? "Sending…" : "Copying…") : canSend ? "Send report" : "Copy report"}
      confirmDisabled={trimmed === "" || sending}
      onCancel={onClose}
      onConfirm={() => void (canSend ? send() : copy())}
    >
      {canSend ? (
        <p className="settings-dialog-text">
          What happened? API keys, emails and file paths are masked before sending; please leave out
          anything else private.
        </p>
      ) : (
        <p className="settings-dialog-text">
          This build has no report service, so the report can't be sent from here. Write what happened,
          then copy the report and pass it on by hand. API keys, emails and file paths are masked in the
          copy; please leave out anything else private.
        </p>
      )}
      <textarea
        className="settings-dialog-input settings-dialog-textarea selectable-text"
        rows={5}
        autoFocus
        aria-label="Report a bug"
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      {uncopied !== null && (
        <textarea
          className="settings-dialog-input settings-dialog-textarea selectable-text"
          rows={8}
          readOnly
          aria-label="The report to copy"
          value={uncopied}
          onFocus={(event) => event.currentTarget.select()}
        />
      )}
    </ConfirmDialog>
  );
}

// ---------------------------------------------------------------------------

export function CacheClearSection() {
  const { t } = useI18n();
  const { showToast } = useToast();
  const [clearing, setClearing] = useState(false);

  const clear = async () => {
    setClearing(true);
    try {
      // The search model's files live in the page's own cache storage, which
      // the browser host keeps outside the application's cache directory. They
      // go first and are counted here, so that the window (whose cache storage
      // lies inside that directory) does not count them twice.
      const modelBytes = await clearEmbeddingModelCache().catch((error: unknown) => {
        console.warn("Failed to clear the search model's files:", error);
        return 0;
      });
      const result = unwrapResult(await ipcCommands.clearAppCache());
      const size = formatByteSize((result.freedBytes ?? 0) + modelBytes);
      const message =
        result.failedFiles > 0
          ? interpolate(t.cacheClear.clearedPartial, { size, count: result.failedFiles })
          : interpolate(t.cacheClear.cleared, { size });
      showToast(message, "success");
    } catch (error) {
      showToast(errorText(error), "error");
    } finally {
      setClearing(false);
    }
  };

  return (
    <SettingsCard>
      <SettingRow
        title={t.cacheClear.title}
        caption={t.cacheClear.description}
        control={
          <button
            type="button"
            className="settings-button"
            disabled={clearing}
            onClick={() => void clear()}
          >
            {clearing ? t.cacheClear.clearing : t.cacheClear.button}
          </button>
        }
      />
    </SettingsCard>
  );
}

// ---------------------------------------------------------------------------

export function DangerZoneSection() {
  const { t } = useI18n();
  const [confirmOpen, setConfirmOpen] = useState(false);
  // Kept here, not in the dialog: once a reset is under way the page stays
  // busy until the process restarts, even if the dialog is closed and reopened.
  const [resetting, setResetting] = useState(false);

  return (
    <section className="danger-zone">
      <h3 className="danger-zone__title">{t.dangerZone.title}</h3>
      <SettingRow
        title={t.dangerZone.resetLabel}
        caption={t.dangerZone.resetCaption}
        control={
          <button type="button" className="danger-button" onClick={() => setConfirmOpen(true)}>
            {t.dangerZone.resetButton}
          </button>
        }
      />
      {confirmOpen && (
        <ResetConfirmDialog
          resetting={resetting}
          setResetting={setResetting}
          onClose={() => setConfirmOpen(false)}
        />
      )}
    </section>
  );
}

interface ResetConfirmDialogProps {
  resetting: boolean;
  setResetting: (running: boolean) => void;
  onClose: () => void;
}

function ResetConfirmDialog({ resetting, setResetting, onClose }: ResetConfirmDialogProps) {
  const { t } = useI18n();
  const [typed, setTyped] = useState("");
  const [error, setError] = useState<string | null>(null);
  const matches = typed === RESET_CONFIRMATION_WORD;

  const confirm = async () => {
    if (!matches || resetting) return;
    setResetting(true);
    setError(null);
    let answer: Awaited<ReturnType<typeof ipcCommands.resetLocalData>>;
    try {
      answer = await ipcCommands.resetLocalData();
    } catch {
      // The bridge lost the call: the process is restarting under it, so
      // the page stays busy rather than inviting a second reset.
      console.warn("resetLocalData call ended without a reply (restart in progress?)");
      return;
    }
    if (answer.status === "error") {
      setError(answer.error);
      setResetting(false);
      return;
    }
    // Success: the back end restarts the application; stay busy until then.
  };

  return (
    <ConfirmDialog
      title={t.dangerZone.confirmTitle}
      cancelLabel={t.dangerZone.confirmCancel}
      confirmLabel={resetting ? t.dangerZone.confirmResetting : t.dangerZone.confirmResetEverything}
      confirmDisabled={!matches || resetting}
      error={error}
      onCancel={onClose}
      onConfirm={() => void confirm()}
    >
      <p className="settings-dialog-text">{t.dangerZone.confirmBody}</p>
      <p className="settings-dialog-text">
        {t.dangerZone.confirmTypeToConfirmBefore}
        <strong>{RESET_CONFIRMATION_WORD}</strong>
        {t.dangerZone.confirmTypeToConfirmAfter}
      </p>
      <input
        className="settings-dialog-input"
        autoFocus
        aria-label={RESET_CONFIRMATION_WORD}
        value={typed}
        onChange={(event) => setTyped(event.target.value)}
      />
    </ConfirmDialog>
  );
}
