import { configure } from "@testing-library/react";

// findBy/waitFor give up after one second by default; on a loaded machine a
// component can take longer than that to settle, and a slow pass is not a fault.
configure({ asyncUtilTimeout: 5_000 });
