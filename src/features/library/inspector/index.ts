export { OverlayFocusProvider, useOverlayFocus } from "./OverlayFocus";
export type { ActiveOverlay, OverlayFocusValue } from "./OverlayFocus";
export { ImageInspector, ImageInspectorHost } from "./ImageInspector";
