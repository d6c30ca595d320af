// The page's one local-change signal lives with the query client, which
// raises it for every successful local mutation; the analysis raises it after
// saving chunks and the automatic sync listens to it.

export { notifyLocalChange, subscribeLocalChanges as onLocalChange } from "../../shared/localChanges";
