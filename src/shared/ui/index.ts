import "./ui.css";

export { Modal, ModalDialog, type ModalProps } from "./Modal";
export { ConfirmDialog, type ConfirmDialogProps } from "./ConfirmDialog";
export {
  LAYER,
  FloatingLayerContext,
  useFloatingLayer,
  popupLayer,
  POPUP_LAYER_ATTRIBUTE,
  isInPopupLayer,
  useDismissOnOutside,
} from "./layers";
export {
  ToastProvider,
  useToast,
  ToastHost,
  TOAST_DURATION_MS,
  type Toast,
  type ToastVariant,
  type ToastContextValue,
} from "./toast";
export {
  usePublishedHeight,
  noticeReservedHeight,
  TASKS_RESERVED_HEIGHT_PROPERTY,
  TOAST_RESERVED_HEIGHT_PROPERTY,
} from "./usePublishedHeight";
export {
  Select,
  menuPlacement,
  nextEnabledIndex,
  initialActiveIndex,
  type MenuPlacement,
  type SelectOption,
  type SelectProps,
} from "./Select";
export { ToggleSwitch, type ToggleSwitchProps } from "./ToggleSwitch";
export {
  VirtualScrollbar,
  OverlayScrollbar,
  scrollbarGeometry,
  type VirtualScrollbarProps,
} from "./VirtualScrollbar";
export { useInvalidShake } from "./useInvalidShake";
export { useWindowSize, isShortWindow, SHORT_WINDOW_HEIGHT, type WindowSize } from "./useWindowSize";
export { useCopyFeedback, writeClipboard, COPY_FEEDBACK_MS } from "./useCopyFeedback";
export { isCommitEnter, swallowComposingEnter } from "./keys";
export {
  Icon,
  IconLabel,
  GridIcon,
  TrayIcon,
  DocumentIcon,
  TagIcon,
  PersonIcon,
  GearIcon,
  MagnifierIcon,
  PadlockIcon,
  CopyIcon,
  CheckIcon,
  ChevronDownIcon,
  ChevronRightIcon,
  PencilIcon,
  TrashIcon,
  AlertCircleIcon,
  InfoCircleIcon,
  type IconProps,
  type IconLabelProps,
} from "./Icon";
