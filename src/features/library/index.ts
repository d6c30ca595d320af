// What other features use of the library.
export { invalidateLibraryImages } from "./data/hooks";
