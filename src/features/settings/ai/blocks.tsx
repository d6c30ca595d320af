// Building blocks shared by the AI, translation and Ollama settings pages.
import type { CSSProperties, ReactNode } from "react";
import type { ConnectionTestResult } from "./connectionTypes";

export { checkBaseUrl, describeUrlProblem } from "./baseUrl";
export type { BaseUrlCheck, BaseUrlProblem } from "./baseUrl";
export type { ConnectionTestResult, ConnectionErrorKind } from "./connectionTypes";

export interface SettingsFieldProps {
  label?: ReactNode;
  labelAside?: ReactNode;
  caption?: ReactNode;
  style?: CSSProperties;
  children?: ReactNode;
}

export function SettingsField({ label, labelAside, caption, style, children }: SettingsFieldProps) {
  return (
    <div className="settings-field" style={style}>
      {(label || labelAside) && (
        <div className="settings-field__label-row">
          <span className="settings-field__label">{label}</span>
          {labelAside}
        </div>
      )}
      {children}
      {caption && <div className="settings-field__caption">{caption}</div>}
    </div>
  );
}

export function SettingsCard({ children }: { children?: ReactNode }) {
  return <div className="settings-card">{children}</div>;
}

export type ConnectionTone = "success" | "warning" | "error";

export interface ConnectionFeedbackProps {
  tone: ConnectionTone;
  summary?: ReactNode;
  detail?: string;
  children?: ReactNode;
}

export function ConnectionFeedback({ tone, summary, children }: ConnectionFeedbackProps) {
  return (
    <div className="connection-feedback" data-tone={tone} role={tone === "error" ? "alert" : "status"}>
      {summary}
      {children}
    </div>
  );
}

export interface ConnectionTestButtonProps {
  run: () => Promise<ConnectionTestResult | null | undefined | void>;
}

export function ConnectionTestButton(_props: ConnectionTestButtonProps) {
  return <button type="button">Test connection</button>;
}

export type ApiKeyProvider = "gemini" | "openai" | "anthropic" | "custom" | "custom_translation";

export interface ApiKeyFieldProps {
  provider: ApiKeyProvider;
  label?: ReactNode;
  placeholder?: string;
  caption?: ReactNode;
}

export function ApiKeyField({ label }: ApiKeyFieldProps) {
  return <div className="api-key-field">{label}</div>;
}
