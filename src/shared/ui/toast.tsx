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

import { maskKnownSecrets } from "../knownSecrets";
import { AlertCircleIcon, CheckIcon, InfoCircleIcon } from "./Icon";
import { raiseToast, toastCountText, type Toast, type ToastVariant } from "./toastList";
import { TOAST_RESERVED_HEIGHT_PROPERTY, usePublishedHeight } from "./usePublishedHeight";

export type { Toast, ToastVariant } from "./toastList";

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
  // The list as last set, so a notice raised twice in one tick is counted, not doubled.
  const current = useRef<Toast[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const commit = useCallback((list: Toast[]) => {
    current.current = list;
    setToasts(list);
  }, []);

  const dismissToast = useCallback(
    (id: string) => {
      const timer = timers.current.get(id);
      if (timer !== undefined) clearTimeout(timer);
      timers.current.delete(id);
      commit(current.current.filter((toast) => toast.id !== id));
    },
    [commit],
  );

  const showToast = useCallback(
    (message: string, variant: ToastVariant = "error") => {
      // A notice may carry a server's error text, which may quote a key back.
      const raised = raiseToast(current.current, { id: newToastId(), message: maskKnownSecrets(message), variant });
      commit(raised.list);
      for (const dropped of raised.droppedIds) {
        const timer = timers.current.get(dropped);
        if (timer !== undefined) clearTimeout(timer);
        timers.current.delete(dropped);
      }
      // A repeated notice stays its full time from the latest repeat.
      const id = raised.shownId;
      const previous = timers.current.get(id);
      if (previous !== undefined) clearTimeout(previous);
      timers.current.set(
        id,
        setTimeout(() => dismissToast(id), TOAST_DURATION_MS),
      );
    },
    [commit, dismissToast],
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
      <span className="toast-message">
        {toast.message}
        {toast.count > 1 && <span className="toast-count"> {toastCountText(toast.count)}</span>}
      </span>
    </div>
  );
}

/**
 * Draws the toast list once, near the bottom, clear of a docked prompt dock;
 * its height is published so the main area ends above it and no card lies
 * under a notice.
 */
export function ToastHost() {
  const { toasts, dismissToast } = useToast();
  const stackRef = usePublishedHeight<HTMLDivElement>(TOAST_RESERVED_HEIGHT_PROPERTY, toasts.length > 0);
  if (toasts.length === 0) return null;
  return (
    <div className="toast-stack" ref={stackRef}>
      {toasts.map((toast) => (
        <ToastItem key={toast.id} toast={toast} onDismiss={dismissToast} />
      ))}
    </div>
  );
}
