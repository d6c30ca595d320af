// The built-in demo card: a banner picture built into the back end, with a
// finished analysis so every feature has something to show on a first start.

import type { DemoSeedInput, NewPromptChunk } from "../ipc/bindings.generated";

/** The back end marks the row with this id as the demo; it never changes. */
export const DEMO_SEED_ID = "5eed5eed-0000-4000-8000-636f7276616e";

export const DEMO_ORIGINAL_NAME = "Welcome to Corvana.png";
export const DEMO_SUBJECT_TYPE = "TYPOGRAPHY_LOGO";

export const DEMO_NOTES = ["basket", "persona", "insights", "templates"] as const;
export type DemoNote = (typeof DEMO_NOTES)[number];

/** The demo analysis: chunk categories in order, with their English tags. */
export const DEMO_TAGS: ReadonlyArray<{ category: string; tags: readonly string[] }> = [
  {
    category: "SUBJECT",
    tags: ["welcome banner", "app wordmark", "logo mark", "headline text", "feature badges"],
  },
  {
    category: "STYLE_MEDIUM",
    tags: ["flat vector graphic", "dark ui banner", "soft radial glow", "faint dot grid"],
  },
  {
    category: "TYPEFACE_STYLE",
    tags: [
      "geometric sans-serif",
      "uppercase headline",
      "bold weight",
      "wide letter spacing",
      "lowercase wordmark",
    ],
  },
  {
    category: "COLOR_PALETTE",
    tags: [
      "near-black background",
      "violet accent",
      "cyan accent",
      "amber accent",
      "soft white text",
      "muted grey subtext",
    ],
  },
  {
    category: "LAYOUT_COMPOSITION",
    tags: [
      "centered layout",
      "16:9 landscape",
      "top center logo",
      "centered headline",
      "badge row",
      "bottom hint line",
    ],
  },
  {
    category: "ICONOGRAPHY",
    tags: ["open box icon", "outlined pill badges", "colored dot caps", "tag motif"],
  },
];

export const DEMO_METADATA = JSON.stringify({
  demo: true,
  model: "gemini-1.5-flash",
  analyzedAt: "2026-10-25T00:00:00.000Z",
  notes: DEMO_NOTES,
});

export function buildDemoSeedInput(): DemoSeedInput {
  const chunks: NewPromptChunk[] = DEMO_TAGS.map((row) => ({
    category: row.category,
    textEn: row.tags.join(", "),
    confidence: 1,
  }));
  return {
    id: DEMO_SEED_ID,
    originalName: DEMO_ORIGINAL_NAME,
    metadata: DEMO_METADATA,
    subjectType: DEMO_SUBJECT_TYPE,
    chunks,
  };
}

/**
 * The tips to show for an image's metadata: all of them, in their fixed
 * order, when the metadata marks the demo; none otherwise. The stored
 * "notes" are informational only.
 */
export function demoNotesFromMetadata(metadata: string | null | undefined): DemoNote[] {
  if (!metadata) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(metadata);
  } catch {
    return [];
  }
  if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)) {
    if ((parsed as { demo?: unknown }).demo === true) return [...DEMO_NOTES];
  }
  return [];
}
