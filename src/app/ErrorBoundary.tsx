import { Component, type ErrorInfo, type ReactNode } from "react";

import { userFacingErrorText } from "../ipc/errorText";
import { reportError } from "../shared/reporting";
import "./ErrorBoundary.css";

export interface ErrorBoundaryProps {
  /** Names the area in reports; "app" is the last-resort boundary of the whole page. */
  scope?: string;
  /** Shown instead of the built-in notice when present, even when empty. */
  fallback?: ReactNode;
  children?: ReactNode;
}

interface ErrorBoundaryState {
  caught: { value: unknown } | null;
}

function messageOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  return String(value);
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { caught: null };

  static getDerivedStateFromError(value: unknown): ErrorBoundaryState {
    return { caught: { value } };
  }

  componentDidCatch(value: unknown, info: ErrorInfo): void {
    const scope = this.props.scope ?? "app";
    reportError(
      value,
      {
        source: "error-boundary",
        boundary: scope,
        errorMessage: messageOf(value),
        errorStack: value instanceof Error ? (value.stack ?? "") : "",
        componentStack: info.componentStack ?? "",
      },
      scope === "app" ? "fatal" : "error",
    );
  }

  private readonly retry = () => {
    this.setState({ caught: null });
  };

  render(): ReactNode {
    const { caught } = this.state;
    if (caught === null) return this.props.children;
    if ("fallback" in this.props) return this.props.fallback;

    const scope = this.props.scope ?? "app";
    if (scope !== "app") {
      return (
        <div role="alert" className="error-boundary-inline">
          <h2>This view couldn't be displayed</h2>
          <p>
            {userFacingErrorText(
              caught.value,
              "An unexpected error occurred while showing this view.",
            )}
          </p>
          <button type="button" className="accent-glass-button" onClick={this.retry}>
            Try again
          </button>
        </div>
      );
    }
    return (
      <div role="alert" className="error-boundary-page">
        <h1>Something went wrong</h1>
        <p>
          {userFacingErrorText(
            caught.value,
            "An unexpected error occurred and this view couldn't be displayed.",
          )}
        </p>
        <button
          type="button"
          className="accent-glass-button"
          onClick={() => window.location.reload()}
        >
          Reload
        </button>
      </div>
    );
  }
}
