import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
} from "react";
import { createPortal } from "react-dom";

import { CheckIcon, ChevronDownIcon } from "./Icon";
import { LAYER, popupLayer, useDismissOnOutside, useFloatingLayer } from "./layers";
import { VirtualScrollbar } from "./VirtualScrollbar";

export interface SelectOption {
  value: string;
  label: string;
  disabled?: boolean;
  dividerBefore?: boolean;
}

export interface SelectProps {
  value: string;
  onChange: (value: string) => void;
  options: readonly SelectOption[];
  onOpen?: () => void;
  disabled?: boolean;
  fullWidth?: boolean;
  variant?: "default" | "minimal";
  id?: string;
  /** Each new non-zero value focuses the trigger and opens the list. */
  openRequest?: number;
  className?: string;
  "aria-label"?: string;
}

export interface MenuPlacement {
  top: number;
  left: number;
  minWidth: number;
  maxWidth: number;
  maxHeight: number;
}

/** The list always opens downwards, 4 px below the trigger. */
export function menuPlacement(
  trigger: { left: number; bottom: number; width: number },
  windowHeight: number,
): MenuPlacement {
  return {
    top: trigger.bottom + 4,
    left: trigger.left,
    minWidth: trigger.width,
    maxWidth: Math.max(trigger.width, 320),
    maxHeight: Math.max(120, Math.min(360, windowHeight - trigger.bottom - 4 - 8)),
  };
}

/** The next enabled option from `from` in direction `step`, wrapping; `from` when none. */
export function nextEnabledIndex(
  options: readonly SelectOption[],
  from: number,
  step: 1 | -1,
): number {
  const count = options.length;
  if (count === 0) return -1;
  for (let i = 1; i <= count; i += 1) {
    const index = (((from + step * i) % count) + count) % count;
    if (!options[index]!.disabled) return index;
  }
  return from;
}

/** The option to start on: the chosen one when enabled, else the first enabled. */
export function initialActiveIndex(options: readonly SelectOption[], value: string): number {
  const chosen = options.findIndex((option) => option.value === value);
  if (chosen >= 0 && !options[chosen]!.disabled) return chosen;
  return options.findIndex((option) => !option.disabled);
}

export function Select({
  value,
  onChange,
  options,
  onOpen,
  disabled = false,
  fullWidth = false,
  variant = "default",
  id,
  openRequest,
  className,
  "aria-label": ariaLabel,
}: SelectProps) {
  const listId = useId();
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  const scrollActiveIntoView = useRef(false);
  const zIndex = popupLayer(useFloatingLayer(), LAYER.select);

  const openList = useCallback(() => {
    if (disabled) return;
    const trigger = triggerRef.current;
    if (!trigger) return;
    const rect = trigger.getBoundingClientRect();
    setPlacement(menuPlacement(rect, window.innerHeight));
    setActive(initialActiveIndex(options, value));
    scrollActiveIntoView.current = true;
    setOpen(true);
    onOpen?.();
  }, [disabled, options, value, onOpen]);

  const close = useCallback((focusTrigger: boolean) => {
    setOpen(false);
    if (focusTrigger) triggerRef.current?.focus();
  }, []);

  const choose = useCallback(
    (index: number) => {
      const option = options[index];
      if (!option || option.disabled) return;
      onChange(option.value);
      close(true);
    },
    [options, onChange, close],
  );

  // A new request from outside opens the list (for "jump to this field" links).
  // Only a new request opens it, not a change of the options, hence the ref.
  const openListRef = useRef(openList);
  openListRef.current = openList;
  const lastRequest = useRef(openRequest);
  useEffect(() => {
    if (openRequest === lastRequest.current) return;
    lastRequest.current = openRequest;
    if (!openRequest || disabled) return;
    triggerRef.current?.focus({ preventScroll: true });
    openListRef.current();
  }, [openRequest, disabled]);

  useDismissOnOutside(open, triggerRef, listRef, () => close(false));

  useLayoutEffect(() => {
    if (!open || !scrollActiveIntoView.current) return;
    scrollActiveIntoView.current = false;
    const element = listRef.current?.querySelector<HTMLElement>(`[data-index="${active}"]`);
    element?.scrollIntoView?.({ block: "nearest" });
  }, [open, active]);

  const onTriggerKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!open) {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        openList();
      }
      return;
    }
    switch (event.key) {
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        close(true);
        break;
      case "ArrowDown":
      case "ArrowUp": {
        event.preventDefault();
        const step = event.key === "ArrowDown" ? 1 : -1;
        setActive((current) => nextEnabledIndex(options, current, step));
        scrollActiveIntoView.current = true;
        break;
      }
      case "Enter":
      case " ":
        event.preventDefault();
        if (event.nativeEvent.isComposing) return;
        if (active >= 0) choose(active);
        break;
      case "Tab":
        close(false);
        break;
    }
  };

  const selected = options.find((option) => option.value === value);
  const chevronSize = variant === "minimal" ? 10 : 14;

  return (
    <>
      <button
        ref={triggerRef}
        id={id}
        type="button"
        className={`custom-select-trigger${className ? ` ${className}` : ""}`}
        data-variant={variant}
        data-full-width={fullWidth ? "true" : undefined}
        data-open={open ? "true" : undefined}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-label={ariaLabel}
        disabled={disabled}
        onClick={() => (open ? close(true) : openList())}
        onKeyDown={onTriggerKeyDown}
      >
        <span className="custom-select-label">{selected?.label ?? ""}</span>
        <span className="custom-select-chevron" data-open={open ? "true" : "false"}>
          <ChevronDownIcon size={chevronSize} />
        </span>
      </button>
      {open &&
        placement &&
        createPortal(
          <>
            <div
              ref={listRef}
              id={listId}
              role="listbox"
              className="custom-select-menu"
              data-popup-layer=""
              style={{
                top: placement.top,
                left: placement.left,
                minWidth: placement.minWidth,
                maxWidth: placement.maxWidth,
                maxHeight: placement.maxHeight,
                zIndex,
              }}
            >
              {options.map((option, index) => (
                <button
                  key={option.value}
                  type="button"
                  role="option"
                  tabIndex={-1}
                  data-index={index}
                  aria-selected={option.value === value}
                  aria-disabled={option.disabled || undefined}
                  data-active={index === active ? "true" : undefined}
                  data-divider-before={option.dividerBefore ? "true" : undefined}
                  className="custom-select-option"
                  onMouseDown={(event) => event.preventDefault()}
                  onMouseEnter={() => {
                    if (!option.disabled) setActive(index);
                  }}
                  onClick={() => choose(index)}
                >
                  <span className="custom-select-option-label">{option.label}</span>
                  {option.value === value && (
                    <span className="custom-select-check">
                      <CheckIcon size={12} />
                    </span>
                  )}
                </button>
              ))}
            </div>
            <VirtualScrollbar targetRef={listRef} />
          </>,
          document.body,
        )}
    </>
  );
}
