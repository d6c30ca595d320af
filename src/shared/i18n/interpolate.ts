import { Fragment, createElement, isValidElement, type ReactNode } from "react";

// "{{ name }}": an ASCII letter or underscore, then letters, digits,
// underscores and dots. Dotted names are one flat key, never a path.
const PLACEHOLDER = /\{\{\s*([A-Za-z_][A-Za-z0-9_.]*)\s*\}\}/g;

export type InterpolationValues = Record<string, unknown>;

function hasOwn(values: InterpolationValues, name: string): boolean {
  return Object.prototype.hasOwnProperty.call(values, name);
}

/**
 * Fills the placeholders of a text in one left-to-right pass. Unknown names
 * stay as written, and substituted values are not scanned again.
 */
export function interpolate(template: string, values: InterpolationValues = {}): string {
  return template.replace(PLACEHOLDER, (whole, name: string) =>
    hasOwn(values, name) ? String(values[name]) : whole,
  );
}

function toNode(value: unknown, key: string): ReactNode {
  if (value === undefined || value === null || typeof value === "boolean") return null;
  if (isValidElement(value)) return createElement(Fragment, { key }, value);
  if (typeof value === "string" || typeof value === "number" || typeof value === "bigint") {
    return createElement(Fragment, { key }, String(value));
  }
  return createElement(Fragment, { key }, value as ReactNode);
}

/**
 * Like `interpolate`, but a value may be an element (a bold name, a code
 * span); the result is a list of pieces to render in place.
 */
export function interpolateNodes(
  template: string,
  values: InterpolationValues = {},
): ReactNode[] {
  const pieces: ReactNode[] = [];
  let last = 0;
  for (const match of template.matchAll(PLACEHOLDER)) {
    const start = match.index;
    if (start > last) pieces.push(template.slice(last, start));
    const name = match[1]!;
    if (hasOwn(values, name)) {
      pieces.push(toNode(values[name], `${name}-${start}`));
    } else {
      pieces.push(match[0]);
    }
    last = start + match[0].length;
  }
  if (last < template.length) pieces.push(template.slice(last));
  return pieces;
}
