import { MutationCache, QueryCache, QueryClient } from "@tanstack/react-query";

import { isLocalChangeMutationKey, notifyLocalChange } from "./localChanges";
import { reportError } from "./reporting";

function textScope(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

// The one client of the page. No default options: each query sets its own
// freshness. Failures that the callers may or may not show are still reported,
// tagged with the first element of their key.
export const queryClient = new QueryClient({
  queryCache: new QueryCache({
    onError(error, query) {
      reportError(error, { source: "query", scope: textScope(query.queryKey[0]) }, "error");
    },
  }),
  mutationCache: new MutationCache({
    onError(error, _variables, _context, mutation) {
      reportError(
        error,
        { source: "mutation", scope: textScope(mutation.options.mutationKey?.[0]) },
        "error",
      );
    },
    onSuccess(_data, _variables, _context, mutation) {
      if (isLocalChangeMutationKey(mutation.options.mutationKey)) notifyLocalChange();
    },
  }),
});
