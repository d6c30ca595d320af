// Every control in reach at the desktop window size, in every dock mode.
import { layoutSuite } from "./layoutSuite";

layoutSuite("desktop");
