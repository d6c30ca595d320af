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

export const RECENTLY_ADDED_MS = 3000;

export interface RecentlyAddedValue {
  recentlyAddedIds: ReadonlySet<string>;
  markRecentlyAdded: (id: string) => void;
}

const EMPTY: ReadonlySet<string> = new Set();

const RecentlyAddedContext = createContext<RecentlyAddedValue | null>(null);

/** Newly imported images, highlighted in the gallery for a few seconds. */
export function RecentlyAddedProvider({ children }: { children?: ReactNode }) {
  const [ids, setIds] = useState<ReadonlySet<string>>(EMPTY);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const markRecentlyAdded = useCallback((id: string) => {
    setIds((current) => (current.has(id) ? current : new Set(current).add(id)));
    // Marking again starts another timer; the first one to run ends the highlight.
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setIds((current) => {
        if (!current.has(id)) return current;
        const next = new Set(current);
        next.delete(id);
        return next;
      });
    }, RECENTLY_ADDED_MS);
    timers.current.add(timer);
  }, []);

  const value = useMemo(() => ({ recentlyAddedIds: ids, markRecentlyAdded }), [ids, markRecentlyAdded]);
  return <RecentlyAddedContext.Provider value={value}>{children}</RecentlyAddedContext.Provider>;
}

export function useRecentlyAdded(): RecentlyAddedValue {
  const value = useContext(RecentlyAddedContext);
  // A default here would drop every mark in silence: a missing provider is a bug to see.
  if (value === null) throw new Error("useRecentlyAdded() must be used within a RecentlyAddedProvider");
  return value;
}
