// Every control in reach at the minimum window size, in every dock mode.
import { layoutSuite, smallestSizeChecks } from "./layoutSuite";

layoutSuite("minimum", smallestSizeChecks);
