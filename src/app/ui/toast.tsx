import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";

import { maskKnownSecrets } from "../../features/errorReporting/knownSecrets";
import { AlertCircleIcon, CheckIcon, InfoCircleIcon } from "./Icon";

export type ToastVariant = "error" | "success" | "info";

export interface Toast {
  id: string;
  message: string;
  variant: ToastVariant;
}

export const TOAST_DURATION_MS = 5000;

export interface ToastContextValue {
  toasts: Toast[];
  showToast: (message: string, variant?: ToastVariant) => void;
  dismissToast: (id: string) => void;
}

const ToastContext = createContext<ToastContextValue | null>(null);

function newToastId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") {
    return crypto.randomUUID();
  }
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const dismissToast = useCallback((id: string) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
    setToasts((list) => list.filter((toast) => toast.id !== id));
  }, []);

  const showToast = useCallback(
    (message: string, variant: ToastVariant = "error") => {
      const id = newToastId();
      // A notice may carry a server's error text, which may quote a key back.
      setToasts((list) => [...list, { id, message: maskKnownSecrets(message), variant }]);
      timers.current.set(
        id,
        setTimeout(() => dismissToast(id), TOAST_DURATION_MS),
      );
    },
    [dismissToast],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const value = useMemo(
    () => ({ toasts, showToast, dismissToast }),
    [toasts, showToast, dismissToast],
  );
  return <ToastContext.Provider value={value}>{children}</ToastContext.Provider>;
}

export function useToast(): ToastContextValue {
  const value = useContext(ToastContext);
  if (value === null) throw new Error("useToast() must be used within a ToastProvider");
  return value;
}

function ToastIcon({ variant }: { variant: ToastVariant }) {
  if (variant === "success") return <CheckIcon size={14} />;
  if (variant === "info") return <InfoCircleIcon size={14} />;
  return <AlertCircleIcon size={14} />;
}

function ToastItem({ toast, onDismiss }: { toast: Toast; onDismiss: (id: string) => void }) {
  const [entered, setEntered] = useState(false);
  useEffect(() => {
    // Start the fade-in on the frame after the toast is added.
    const frame = requestAnimationFrame(() => setEntered(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <div
      role="alert"
      className="toast"
      data-variant={toast.variant}
      data-entered={entered ? "true" : "false"}
      onClick={() => onDismiss(toast.id)}
    >
      <span className="toast-icon" data-variant={toast.variant}>
        <ToastIcon variant={toast.variant} />
      </span>
      <span className="toast-message">{toast.message}</span>
    </div>
  );
}

/** Draws the toast list once, near the bottom, clear of a docked prompt dock. */
export function ToastHost() {
  const { toasts, dismissToast } = useToast();
  if (toasts.length === 0) return null;
  return (
    <div className="toast-stack">
      {toasts.map((toast) => (
        <ToastItem key={toast.id} toast={toast} onDismiss={dismissToast} />
      ))}
    </div>
  );
}
