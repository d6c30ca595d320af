import { describe, expect, it } from "vitest";

import { dictionaries } from "../../shared/i18n/locales";
import { dragAnnouncements, dragLabel } from "./dragAnnouncements";

const entity = (id: string, label?: string) =>
  ({ id, data: { current: label === undefined ? undefined : dragLabel(label) } }) as never;

describe("drag announcements", () => {
  const template = entity("drag-template:5f0c2a1e-8d7b-4c39-9a61-2b7e0f4d8c13", "Portrait lighting");
  const folder = entity("drop-folder:0b9d7e55-3c1a-4f2e-8e6d-91a4c7f2b0aa", "Studio");

  it("reads names, never the internal ids", () => {
    const say = dragAnnouncements(dictionaries.en.dragAndDrop);
    const heard = [
      say.onDragStart({ active: template }),
      say.onDragOver({ active: template, over: folder }),
      say.onDragOver({ active: template, over: null }),
      say.onDragEnd({ active: template, over: folder }),
      say.onDragCancel({ active: template, over: null }),
    ];
    expect(heard).toEqual([
      "Picked up Portrait lighting.",
      "Portrait lighting is over Studio.",
      "Portrait lighting is no longer over a place to drop it.",
      "Portrait lighting was dropped on Studio.",
      "Dragging was cancelled. Portrait lighting was put back.",
    ]);
    for (const text of heard) expect(text).not.toMatch(/drag-template|drop-folder|[0-9a-f]{8}-/);
  });

  it("speaks the interface language and falls back to a plain word for an unnamed item", () => {
    const say = dragAnnouncements(dictionaries.ko.dragAndDrop);
    expect(say.onDragEnd({ active: entity("x"), over: folder })).toBe("항목을(를) Studio에 놓았습니다.");
  });
});
