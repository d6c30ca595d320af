// The forms of a drive's section before it can sync: signing in (with the
// user's own sign-in client where the build has none), protecting the first
// backup, and unlocking.

import type { FormEvent, ReactNode } from "react";

import { interpolate, useI18n } from "../../shared/i18n";
import { messageOf } from "./errors";
import { errorName, SET_UP_REFUSALS, type SyncProviderController } from "./useSyncProviderController";

export interface SyncProviderViewProps {
  provider: string;
  label: string;
  controller: SyncProviderController;
}

export function SyncConnectView({ provider, label, controller }: SyncProviderViewProps) {
  const { t } = useI18n();
  const texts = t.sync;
  const { connect, ownNeeded, ownStored, ownId, setOwnIdTyped, ownSecret, setOwnSecret, ownTried, setOwnTried, ownProblem } = controller;
  const failure = connect.error;
  const failureName = errorName(failure);
  const failureText =
    failureName === "SignInTimeoutError"
      ? texts.connect.timedOut
      : failureName === "SignInNetworkError"
        ? texts.connect.networkFailed
        : failure
          ? messageOf(failure)
          : null;
  const startConnect = () => {
    setOwnTried(true);
    if (ownProblem !== null) return;
    connect.mutate();
  };
  return (
    <div className="sync-section">
      <p>{interpolate(texts.connect.intro, { provider: label })}</p>
      {ownNeeded && (
        <div className="sync-own-client">
          <p className="sync-note">{interpolate(texts.ownClient.intro, { provider: label })}</p>
          <p className="sync-note sync-note--quiet">{texts.ownClient.where}</p>
          <label className="sync-field-label" htmlFor={`sync-client-id-${provider}`}>
            {texts.ownClient.idLabel}
          </label>
          <input
            id={`sync-client-id-${provider}`}
            className="sync-input"
            autoComplete="off"
            spellCheck={false}
            placeholder="…apps.googleusercontent.com"
            value={ownId}
            aria-invalid={ownTried && ownProblem !== null}
            onChange={(event) => setOwnIdTyped(event.target.value)}
          />
          <label className="sync-field-label" htmlFor={`sync-client-secret-${provider}`}>
            {texts.ownClient.secretLabel}
          </label>
          <input
            id={`sync-client-secret-${provider}`}
            type="password"
            className="sync-input"
            autoComplete="off"
            placeholder={ownStored.data?.hasSecret ? texts.ownClient.secretSaved : ""}
            value={ownSecret}
            onChange={(event) => setOwnSecret(event.target.value)}
          />
          {ownTried && ownProblem !== null && (
            <p className="sync-error" role="alert">
              {ownProblem === "missing" ? texts.ownClient.idMissing : texts.ownClient.idSpaces}
            </p>
          )}
        </div>
      )}
      <div className="sync-actions">
        <button type="button" className="accent-glass-button" disabled={connect.isPending} onClick={startConnect}>
          {connect.isPending
            ? texts.connect.connecting
            : failure
              ? texts.connect.retry
              : interpolate(texts.connect.button, { provider: label })}
        </button>
      </div>
      {failureText && (
        <div className="sync-error" role="alert">
          <p>{failureText}</p>
          {(failureName === "SignInTimeoutError" || failureName === "SignInNetworkError") && (
            <p className="sync-note">{texts.connect.troubleshootHint}</p>
          )}
        </div>
      )}
    </div>
  );
}

export function SyncSetupView({ provider, label, controller }: SyncProviderViewProps) {
  const { t } = useI18n();
  const texts = t.sync;
  const { setup, setupMode, setSetupMode, setupPassphrase, setSetupPassphrase } = controller;
  const submitSetup = (event: FormEvent) => {
    event.preventDefault();
    if (setup.isPending) return;
    if (setupMode === "e2ee" && setupPassphrase.trim() === "") return;
    setup.mutate({ mode: setupMode, passphrase: setupPassphrase });
  };
  return (
    <form className="sync-section" onSubmit={submitSetup}>
      <h4 className="sync-panel__title">{texts.setup.title}</h4>
      <p>{interpolate(texts.setup.intro, { provider: label })}</p>
      <fieldset className="sync-modes">
        <legend className="sync-field-label">{texts.connect.modeLabel}</legend>
        <label className="sync-mode">
          <input type="radio" name={`sync-mode-${provider}`} checked={setupMode === "standard"} onChange={() => setSetupMode("standard")} />
          <span>
            <strong>{texts.connect.modeStandardLabel}</strong>
            <span className="sync-note">{interpolate(texts.connect.modeStandardDescription, { provider: label })}</span>
            <span className="sync-note sync-note--quiet">{interpolate(texts.connect.modeStandardCaveat, { provider: label })}</span>
          </span>
        </label>
        <label className="sync-mode">
          <input type="radio" name={`sync-mode-${provider}`} checked={setupMode === "e2ee"} onChange={() => setSetupMode("e2ee")} />
          <span>
            <strong>{texts.connect.modeE2eeLabel}</strong>
            <span className="sync-note">{texts.connect.modeE2eeDescription}</span>
          </span>
        </label>
      </fieldset>
      {setupMode === "e2ee" && (
        <>
          <label className="sync-field-label" htmlFor={`sync-setup-pass-${provider}`}>
            {texts.connect.passphraseLabel}
          </label>
          <input
            id={`sync-setup-pass-${provider}`}
            type="password"
            className="sync-input"
            autoComplete="new-password"
            placeholder={texts.connect.passphrasePlaceholder}
            value={setupPassphrase}
            onChange={(event) => setSetupPassphrase(event.target.value)}
          />
          <p className="sync-note sync-note--quiet">{texts.connect.passphraseHint}</p>
          <div className="sync-alert sync-alert--danger">
            <p className="sync-alert__title">{texts.connect.warningTitle}</p>
            <p>{texts.connect.warningBody}</p>
            <p>{texts.connect.warningOtherDevices}</p>
          </div>
        </>
      )}
      {setup.error && <p className="sync-error" role="alert">{messageOf(setup.error)}</p>}
      <div className="sync-actions">
        <button type="submit" className="accent-glass-button" disabled={setup.isPending}>
          {setup.isPending ? texts.setup.saving : texts.setup.button}
        </button>
      </div>
    </form>
  );
}

/** Unlocking a connected drive; `restoreDialog` is the restore dialog that may stand over it. */
export function SyncUnlockView({
  label,
  controller,
  restoreDialog,
}: Omit<SyncProviderViewProps, "provider"> & { restoreDialog: ReactNode }) {
  const { t } = useI18n();
  const texts = t.sync;
  const { status, unlock, restore, unlockPassphrase, setUnlockPassphrase, setup } = controller;
  // Why set-up gave way to unlocking, until an unlock is tried.
  const setUpRefusal =
    setup.error && SET_UP_REFUSALS.includes(errorName(setup.error)) && !unlock.error ? (
      <p className="sync-error" role="alert">
        {messageOf(setup.error)}
      </p>
    ) : null;
  if (status.data?.securityMode === "standard") {
    return (
      <div className="sync-section">
        {setUpRefusal}
        <p>{texts.unlock.standardFailedIntro}</p>
        {unlock.error && <p className="sync-error" role="alert">{messageOf(unlock.error)}</p>}
        <div className="sync-actions">
          <button type="button" className="accent-glass-button" disabled={unlock.isPending} onClick={() => unlock.mutate(undefined)}>
            {unlock.isPending ? texts.unlock.unlocking : texts.unlock.standardRetry}
          </button>
        </div>
      </div>
    );
  }
  const submitUnlock = (event: FormEvent) => {
    event.preventDefault();
    if (unlockPassphrase.trim() === "" || unlock.isPending) return;
    unlock.mutate(unlockPassphrase);
  };
  return (
    <div className="sync-section">
      {restoreDialog}
      {!restore && (
        <form onSubmit={submitUnlock} className="sync-section">
          {setUpRefusal}
          <p>{interpolate(texts.unlock.intro, { provider: label })}</p>
          <input
            type="password"
            className="sync-input"
            autoComplete="current-password"
            aria-label={texts.unlock.passphrasePlaceholder}
            placeholder={texts.unlock.passphrasePlaceholder}
            value={unlockPassphrase}
            onChange={(event) => setUnlockPassphrase(event.target.value)}
          />
          <p className="sync-note sync-note--quiet">{texts.unlock.hint}</p>
          {unlock.error && <p className="sync-error" role="alert">{messageOf(unlock.error)}</p>}
          <div className="sync-actions">
            <button type="submit" className="accent-glass-button" disabled={unlock.isPending}>
              {unlock.isPending ? texts.unlock.unlocking : texts.unlock.button}
            </button>
          </div>
        </form>
      )}
    </div>
  );
}
