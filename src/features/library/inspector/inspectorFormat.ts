// Formatting and geometry of the image inspector.
import { parseCreatedAt } from "../gallery/cardText";

const pad = (value: number) => String(value).padStart(2, "0");

/** A local time as year.month.day hour:minute (2026.01.05 09:07). */
export function formatLocalTime(date: Date): string {
  return `${date.getFullYear()}.${pad(date.getMonth() + 1)}.${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/** A stored UTC stamp in local time; shown unchanged when it cannot be read. */
export function formatStoredTime(stamp: string): string {
  const date = parseCreatedAt(stamp);
  return date ? formatLocalTime(date) : stamp;
}

/** "—" for none, seconds with one decimal from a second up, else whole milliseconds. */
export function formatDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms === 0) return "—";
  if (ms >= 1000) return `${(ms / 1000).toFixed(1)}s`;
  return `${Math.round(ms)}ms`;
}

/** True when the metadata is a JSON object with demo set to true. */
export function isDemoMetadata(metadata: string | null | undefined): boolean {
  if (!metadata) return false;
  try {
    const value: unknown = JSON.parse(metadata);
    return typeof value === "object" && value !== null && !Array.isArray(value) && (value as Record<string, unknown>).demo === true;
  } catch {
    return false;
  }
}

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 4;
export const ZOOM_STEP = 0.25;
const WHEEL_FACTOR = 0.0018;

export function clampZoom(zoom: number): number {
  if (!Number.isFinite(zoom)) return MIN_ZOOM;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

export function wheelZoom(zoom: number, deltaY: number): number {
  return clampZoom(zoom * (1 - deltaY * WHEEL_FACTOR));
}

export interface Pan {
  x: number;
  y: number;
}

/** Keeps the scaled image covering the frame; no pan at zoom 1. */
export function clampPan(pan: Pan, zoom: number, frame: { width: number; height: number }): Pan {
  const maxX = (frame.width * (zoom - 1)) / 2;
  const maxY = (frame.height * (zoom - 1)) / 2;
  const limit = (value: number, max: number) => (max <= 0 ? 0 : Math.min(max, Math.max(-max, value)));
  return { x: limit(pan.x, maxX), y: limit(pan.y, maxY) };
}

/** Persona ids the image is linked to, in persona-list order. */
export function linkedPersonaIds(
  personas: readonly { id: string }[],
  mappings: readonly { personaId: string }[],
): string[] {
  const linked = new Set(mappings.map((mapping) => mapping.personaId));
  return personas.filter((persona) => linked.has(persona.id)).map((persona) => persona.id);
}
