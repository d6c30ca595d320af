// Every control in reach at the laptop window size, in every dock mode.
import { layoutSuite } from "./layoutSuite";

layoutSuite("laptop");
