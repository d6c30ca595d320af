// The dialogs of the sync page: restoring a backup, the first sync, and the
// two recovery actions that need a confirmation.

import { useState, type FormEvent, type ReactNode } from "react";

import { interpolate, useDictionary } from "../../shared/i18n";
import { Modal } from "../../shared/ui";

export const FORCE_PUSH_CONFIRM_WORD = "OVERWRITE";

/** The typed confirmation matches only the exact word, blanks around it aside. */
export function confirmWordMatches(entry: string): boolean {
  return entry.trim() === FORCE_PUSH_CONFIRM_WORD;
}

export function UnlockForRestoreDialog({
  count,
  busy,
  error,
  onUnlock,
  onCancel,
}: {
  count: number;
  busy: boolean;
  error: string | null;
  onUnlock: (passphrase: string) => void;
  onCancel: () => void;
}) {
  const t = useDictionary();
  const texts = t.sync.restore;
  const [passphrase, setPassphrase] = useState("");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (passphrase.trim() === "" || busy) return;
    onUnlock(passphrase);
  };
  return (
    <Modal title={texts.unlockTitle} onCancel={onCancel} width={460}>
      <form className="sync-dialog" onSubmit={submit}>
        {count > 0 && <p className="sync-note">{interpolate(texts.readyWithCount, { count })}</p>}
        <p>{texts.unlockIntro}</p>
        <input
          type="password"
          className="sync-input"
          autoComplete="current-password"
          aria-label={t.sync.unlock.passphrasePlaceholder}
          placeholder={t.sync.unlock.passphrasePlaceholder}
          value={passphrase}
          onChange={(event) => setPassphrase(event.target.value)}
          autoFocus
        />
        <p className="sync-note sync-note--quiet">{texts.unlockHint}</p>
        {error && <p className="sync-error" role="alert">{error}</p>}
        <div className="dialog-actions">
          <button type="button" className="icon-button dialog-button" onClick={onCancel}>
            {texts.cancel}
          </button>
          <button type="submit" className="accent-glass-button dialog-button" disabled={busy}>
            {busy ? t.sync.unlock.unlocking : t.sync.unlock.button}
          </button>
        </div>
      </form>
    </Modal>
  );
}

/** A dialog that starts a run and then shows it; closing it never stops the run. */
export function RunDialog({
  title,
  greeting,
  body,
  running,
  finished,
  footerStart,
  children,
  onClose,
}: {
  title: string;
  greeting: string;
  body?: ReactNode;
  running: boolean;
  finished: boolean;
  footerStart: ReactNode;
  children?: ReactNode;
  onClose: () => void;
}) {
  const t = useDictionary();
  return (
    <Modal
      title={title}
      onCancel={onClose}
      width={520}
      footer={
        <div className="dialog-actions">
          {running ? (
            <button type="button" className="icon-button dialog-button" onClick={onClose}>
              {t.sync.firstSync.background}
            </button>
          ) : finished ? (
            <button type="button" className="accent-glass-button dialog-button" onClick={onClose}>
              {t.sync.firstSync.close}
            </button>
          ) : (
            footerStart
          )}
        </div>
      }
    >
      <div className="sync-dialog">
        <p>{greeting}</p>
        {body}
        {children}
        {running && <p className="sync-note sync-note--quiet">{t.sync.firstSync.backgroundHint}</p>}
      </div>
    </Modal>
  );
}

type ConfirmProps = { label: string; onConfirm: () => void; onCancel: () => void };

/** A confirmation that lists, point by point, what the step will do. */
function PointsDialog({
  title,
  points,
  cancel,
  start,
  label,
  onConfirm,
  onCancel,
}: ConfirmProps & { title: string; points: string[]; cancel: string; start: string }) {
  return (
    <Modal
      title={title}
      onCancel={onCancel}
      width={500}
      footer={
        <div className="dialog-actions">
          <button type="button" className="icon-button dialog-button" onClick={onCancel}>
            {cancel}
          </button>
          <button type="button" className="accent-glass-button dialog-button" onClick={onConfirm}>
            {start}
          </button>
        </div>
      }
    >
      <ul className="sync-list">
        {points.map((point) => (
          <li key={point}>{interpolate(point, { provider: label })}</li>
        ))}
      </ul>
    </Modal>
  );
}

export function ForcePullDialog(props: ConfirmProps) {
  const texts = useDictionary().sync.forcePull;
  const points = [
    texts.confirmIntro,
    texts.confirmKeeps,
    texts.confirmFiles,
    texts.confirmDeletes,
    texts.confirmNoUpload,
    texts.confirmCost,
  ];
  return (
    <PointsDialog {...props} title={texts.confirmTitle} points={points} cancel={texts.confirmCancel} start={texts.confirmStart} />
  );
}

/** Disconnecting, with what it forgets and what connecting again will cost. */
export function DisconnectDialog(props: ConfirmProps) {
  const texts = useDictionary().sync.disconnect;
  const points = [texts.confirmForgets, texts.confirmKeeps, texts.confirmCost];
  return (
    <PointsDialog
      {...props}
      title={interpolate(texts.confirmTitle, { provider: props.label })}
      points={points}
      cancel={texts.confirmCancel}
      start={texts.confirmStart}
    />
  );
}

export function ForcePushDialog({ label, onConfirm, onCancel }: ConfirmProps) {
  const texts = useDictionary().sync.forcePush;
  const [entry, setEntry] = useState("");
  const [mismatch, setMismatch] = useState(false);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!confirmWordMatches(entry)) {
      setMismatch(true);
      return;
    }
    onConfirm();
  };
  return (
    <Modal title={interpolate(texts.confirmTitle, { provider: label })} onCancel={onCancel} width={500}>
      <form className="sync-dialog" onSubmit={submit}>
        <ul className="sync-list">
          <li>{interpolate(texts.confirmIntro, { provider: label })}</li>
          <li className="sync-danger-text">{texts.confirmLosesRemote}</li>
          <li>{texts.confirmKeepsLocal}</li>
          <li>{texts.confirmKeepsKey}</li>
          <li>{texts.confirmCost}</li>
        </ul>
        <label className="sync-field-label" htmlFor="sync-force-push-word">
          {interpolate(texts.confirmTypeLabel, { word: FORCE_PUSH_CONFIRM_WORD })}
        </label>
        <input
          id="sync-force-push-word"
          className="sync-input"
          autoComplete="off"
          value={entry}
          onChange={(event) => {
            setEntry(event.target.value);
            setMismatch(false);
          }}
          autoFocus
        />
        {mismatch && (
          <p className="sync-error" role="alert">
            {interpolate(texts.confirmMismatch, { word: FORCE_PUSH_CONFIRM_WORD })}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="icon-button dialog-button" onClick={onCancel}>
            {texts.confirmCancel}
          </button>
          <button type="submit" className="danger-button dialog-button">
            {texts.confirmStart}
          </button>
        </div>
      </form>
    </Modal>
  );
}
