import type { en } from "./locales/en";

// The English table fixes the keys; every language holds the same keys with
// its own texts, so the leaves widen from English literals to plain strings.
type Texts<T> = {
  readonly [K in keyof T]: T[K] extends string ? string : Texts<T[K]>;
};

/** The shape of one interface text table. */
export type Dictionary = Texts<typeof en>;
