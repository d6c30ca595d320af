// Building blocks shared by the AI, translation and Ollama settings pages:
// field and card frames, the API-key form, the connection test and its
// feedback box.
import "./blocks.css";

import {
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type FormEvent,
  type ReactNode,
} from "react";
import { useQueryClient } from "@tanstack/react-query";

import { useDictionary, interpolate } from "../../../shared/i18n";
import { CheckIcon, PadlockIcon, useCopyFeedback } from "../../../shared/ui";
import { ipcCommands } from "../../../ipc/bindings.generated";
import { userFacingErrorText } from "../../../ipc/errorText";
import { isSecureStorageError, isSecureStorageLockedError } from "../../../ipc/secureStorageUnlockState";
import { refreshModelLists, redactErrorText } from "../../analysis";
import { unwrapResult } from "../../preferences";
import { rememberSecret } from "../../../shared/knownSecrets";
import {
  API_KEY_LABEL_NAMES,
  apiKeyQueryKey,
  useHasApiKey,
  type ApiKeyProvider,
} from "../../preferences";
import type { ConnectionTestResult } from "./connectionTypes";
import { WarningIcon } from "./icons";
import { keychainStoreName } from "./keychain";
import { KeychainNoticeDialog, hasSeenKeychainNotice, useSecureStorageStatus } from "../../secureStorage";

export { checkBaseUrl, describeUrlProblem } from "../../preferences";
export type { BaseUrlCheck, BaseUrlProblem } from "../../preferences";
export type { ConnectionTestResult, ConnectionErrorKind } from "./connectionTypes";
export { testOllamaServer, testOpenAiCompatibleServer } from "./connectionProbes";
export { keychainStoreName } from "./keychain";
export type { ApiKeyProvider } from "../../preferences";

// ---------------------------------------------------------------------------
// Field and card

export interface SettingsFieldProps {
  label?: ReactNode;
  labelAside?: ReactNode;
  caption?: ReactNode;
  style?: CSSProperties;
  children?: ReactNode;
  /** The control's id, so that the label names it. */
  htmlFor?: string;
}

export function SettingsField({ label, labelAside, caption, style, children, htmlFor }: SettingsFieldProps) {
  return (
    <div className="settings-field" style={style}>
      {(label !== undefined || labelAside !== undefined) && (
        <div className="settings-field__label-row">
          {htmlFor ? (
            <label className="settings-field__label" htmlFor={htmlFor}>
              {label}
            </label>
          ) : (
            <span className="settings-field__label">{label}</span>
          )}
          {labelAside !== undefined && <span className="settings-field__aside">{labelAside}</span>}
        </div>
      )}
      {children}
      {caption !== undefined && caption !== null && caption !== false && (
        <div className="settings-field__caption">{caption}</div>
      )}
    </div>
  );
}

export function SettingsCard({ children, className }: { children?: ReactNode; className?: string }) {
  return <div className={className ? `settings-card ${className}` : "settings-card"}>{children}</div>;
}

// ---------------------------------------------------------------------------
// Connection feedback and test

export type ConnectionTone = "success" | "warning" | "error";

export interface ConnectionFeedbackProps {
  tone: ConnectionTone;
  summary?: ReactNode;
  detail?: string | null;
  children?: ReactNode;
}

export function ConnectionFeedback({ tone, summary, detail, children }: ConnectionFeedbackProps) {
  const t = useDictionary();
  const { copy: copyToClipboard, isCopied } = useCopyFeedback();

  const copyText = [typeof summary === "string" ? summary : null, detail || null]
    .filter((part): part is string => part !== null && part !== "")
    .join("\n");

  // A refused clipboard write changes nothing.
  const copy = () => copyToClipboard("feedback", copyText);

  return (
    <div className="connection-feedback" data-tone={tone} role={tone === "error" ? "alert" : "status"}>
      <div className="connection-feedback__head">
        <span className="connection-feedback__icon">
          {tone === "success" ? <CheckIcon /> : <WarningIcon />}
        </span>
        <span className="connection-feedback__summary">{summary}</span>
        {tone !== "success" && copyText !== "" && (
          <button type="button" className="icon-button connection-feedback__copy" onClick={() => void copy()}>
            {isCopied("feedback") ? t.connectionErrors.copied : t.connectionErrors.copy}
          </button>
        )}
      </div>
      {detail ? (
        <details className="connection-feedback__details">
          <summary>{t.connectionErrors.details}</summary>
          <pre className="connection-feedback__detail">{detail}</pre>
        </details>
      ) : null}
      {children}
    </div>
  );
}

export interface ConnectionTestButtonProps {
  run: () => Promise<ConnectionTestResult | null | undefined | void>;
}

export function ConnectionTestButton({ run }: ConnectionTestButtonProps) {
  const t = useDictionary();
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<ConnectionTestResult | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const onClick = async () => {
    if (testing) return;
    setResult(null);
    setTesting(true);
    let next: ConnectionTestResult;
    try {
      next = (await run()) ?? "noBaseUrl";
    } catch (error) {
      next = { status: "error", kind: "other", detail: redactErrorText(error) };
    }
    if (!mounted.current) return;
    setResult(next);
    setTesting(false);
  };

  return (
    <div className="connection-test">
      <button
        type="button"
        className="icon-button connection-test__button"
        disabled={testing}
        style={testing ? { opacity: 0.6 } : undefined}
        onClick={() => void onClick()}
      >
        {testing ? t.connectionErrors.testing : t.connectionErrors.testButton}
      </button>
      {result !== null && <ConnectionResultFeedback result={result} />}
    </div>
  );
}

function ConnectionResultFeedback({ result }: { result: ConnectionTestResult }) {
  const t = useDictionary();
  if (result === "noBaseUrl") {
    return <ConnectionFeedback tone="warning" summary={t.connectionErrors.noBaseUrl} />;
  }
  if (result.status === "ok") {
    if (result.missingModel !== undefined) {
      return (
        <ConnectionFeedback
          tone="warning"
          summary={interpolate(t.connectionErrors.modelMissing, { model: result.missingModel })}
        />
      );
    }
    return <ConnectionFeedback tone="success" summary={t.connectionErrors.success} />;
  }
  const summary: string =
    result.kind === "other" ? t.connectionErrors.failed : (t.connectionErrors[result.kind] ?? t.connectionErrors.failed);
  return <ConnectionFeedback tone="error" summary={summary} detail={result.detail} />;
}

// ---------------------------------------------------------------------------
// API-key form

const MASKED_KEY = "••••••••••••••••";

const MODEL_LIST_PROVIDERS = new Set(["gemini", "openai", "anthropic"]);

export interface ApiKeyFieldProps {
  provider: ApiKeyProvider;
  label?: ReactNode;
  placeholder?: string;
  caption?: ReactNode;
}

export function ApiKeyField({ provider, label, placeholder = "sk-...", caption }: ApiKeyFieldProps) {
  const t = useDictionary();
  const client = useQueryClient();
  const hasKey = useHasApiKey(provider);
  const storeStatus = useSecureStorageStatus();
  const stored = hasKey.data === true;
  const [changing, setChanging] = useState(false);
  const [text, setText] = useState("");
  const [saving, setSaving] = useState(false);
  const [noticeOpen, setNoticeOpen] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement | null>(null);
  const focusInput = useRef(false);

  const entry = !stored || changing;

  useEffect(() => {
    if (entry && focusInput.current) {
      focusInput.current = false;
      inputRef.current?.focus();
    }
  }, [entry]);

  const store = async (key: string) => {
    setSaving(true);
    setFailure(null);
    try {
      rememberSecret(key);
      unwrapResult(await ipcCommands.setApiKey(provider, key));
    } catch (error) {
      // The field stays as typed and says why; a refused or missing keyring
      // is also flagged by the unwrap step, which brings up the banner.
      const text = error instanceof Error ? error.message : String(error);
      setFailure(
        isSecureStorageLockedError(text)
          ? t.secureStorage.canceled
          : isSecureStorageError(text)
            ? t.secureStorage.missing
            : userFacingErrorText(error),
      );
      setSaving(false);
      return;
    }
    setSaving(false);
    setText("");
    setChanging(false);
    void client.invalidateQueries({ queryKey: apiKeyQueryKey(provider) });
    if (MODEL_LIST_PROVIDERS.has(provider)) {
      refreshModelLists({ provider: provider as "gemini" | "openai" | "anthropic", force: true });
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (saving) return;
    const key = text.trim();
    if (key === "") return;
    // The notice prepares for the keyring's own prompt; with no keyring there
    // is no prompt to come, and the save says so itself.
    if (storeStatus !== "unavailable" && !hasSeenKeychainNotice()) {
      setNoticeOpen(true);
      return;
    }
    void store(key);
  };

  const labelText = label ?? `${API_KEY_LABEL_NAMES[provider]} API Key`;
  const inputId = `api-key-${provider}`;
  const storeName = keychainStoreName(typeof navigator === "undefined" ? "" : navigator.userAgent);

  const badge = stored ? (
    <span className="settings-badge settings-badge--success">{t.aiProviders.apiKey.saved}</span>
  ) : (
    <span className="settings-badge">{t.aiProviders.apiKey.notSet}</span>
  );

  const fieldCaption = entry ? (
    <>
      {caption !== undefined && caption !== null && <span>{caption}</span>}
      <span className="api-key-field__stored">
        <PadlockIcon size={12} />
        {interpolate(t.aiProviders.apiKey.storedCaption, { store: storeName })}
      </span>
    </>
  ) : (
    t.aiProviders.apiKey.savedHint
  );

  return (
    <SettingsField label={labelText} labelAside={badge} caption={fieldCaption} htmlFor={entry ? inputId : undefined}>
      {entry ? (
        <form className="api-key-field__row" onSubmit={submit}>
          <input
            ref={inputRef}
            id={inputId}
            className="settings-input"
            type="password"
            autoComplete="off"
            spellCheck={false}
            placeholder={placeholder}
            value={text}
            onChange={(event) => setText(event.target.value)}
          />
          <button type="submit" className="accent-glass-button" disabled={saving}>
            {saving ? t.aiProviders.apiKey.saving : t.aiProviders.apiKey.save}
          </button>
          {changing && (
            <button
              type="button"
              className="icon-button"
              onClick={() => {
                setText("");
                setChanging(false);
              }}
            >
              {t.aiProviders.apiKey.cancel}
            </button>
          )}
        </form>
      ) : (
        <div className="api-key-field__row">
          <div
            className="api-key-field__masked"
            role="img"
            aria-label={t.aiProviders.apiKey.saved}
            title={t.aiProviders.apiKey.savedHint}
          >
            {MASKED_KEY}
          </div>
          <button
            type="button"
            className="icon-button"
            onClick={() => {
              focusInput.current = true;
              setChanging(true);
            }}
          >
            {t.aiProviders.apiKey.change}
          </button>
        </div>
      )}
      {failure !== null && entry && (
        <p className="api-key-field__error" role="alert">
          {failure}
        </p>
      )}
      {noticeOpen && (
        <KeychainNoticeDialog
          onContinue={() => {
            setNoticeOpen(false);
            const key = text.trim();
            if (key !== "") void store(key);
          }}
          onCancel={() => setNoticeOpen(false)}
        />
      )}
    </SettingsField>
  );
}
