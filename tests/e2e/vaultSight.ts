// Measures made in the page, written as self-contained functions so that both
// Playwright (page.evaluate) and the window's WebDriver (its script text) can
// run them.

export interface CardRow {
  top: number;
  cards: number;
}

/**
 * The rows of cards whose top part shows inside the main area's visible part
 * and is drawn by the card itself (hit-tested near its top edge, at its
 * corners and its middle, and 40 px further down), grouped by their top.
 */
export function uncoveredCardRows(): CardRow[] {
  const DEPTH = 40;
  const main = document.querySelector(".app-main");
  if (main === null) return [];
  const area = main.getBoundingClientRect();
  const bottom = Math.min(area.bottom, window.innerHeight);
  const right = Math.min(area.right, window.innerWidth);
  const rows = new Map<number, number>();
  for (const card of document.querySelectorAll(".image-card")) {
    const r = card.getBoundingClientRect();
    if (r.width < 12 || r.height < 12) continue;
    const depth = Math.min(DEPTH, r.height - 4);
    if (r.top < area.top - 0.5 || r.top + depth > bottom || r.left < area.left - 0.5 || r.right > right + 0.5) continue;
    const xs = [r.left + 6, r.left + r.width / 2, r.right - 6];
    const ys = [r.top + 4, r.top + depth];
    const clear = xs.every((x) =>
      ys.every((y) => {
        const hit = document.elementFromPoint(x, y);
        return hit !== null && card.contains(hit);
      }),
    );
    if (!clear) continue;
    const top = Math.round(r.top);
    rows.set(top, (rows.get(top) ?? 0) + 1);
  }
  return [...rows.entries()].sort((a, b) => a[0] - b[0]).map(([top, cards]) => ({ top, cards }));
}

export interface WelcomeSight {
  /** Probe points of the welcome card that something else draws over. */
  covered: string[];
  /** Whether the card lies whole inside the window. */
  inside: boolean;
}

/**
 * An element whole inside the window (and inside the main area's visible part
 * when it lies in it), drawn by itself at its corners, edges and middle.
 */
export function wholeAndUncovered(card: Element): WelcomeSight {
  const r = card.getBoundingClientRect();
  const main = card.closest(".app-main")?.getBoundingClientRect();
  const within = (box: { left: number; top: number; right: number; bottom: number }) =>
    r.left >= box.left - 0.5 && r.top >= box.top - 0.5 && r.right <= box.right + 0.5 && r.bottom <= box.bottom + 0.5;
  const inside = within({ left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight }) && (!main || within(main));
  const covered: string[] = [];
  const inset = 8;
  for (const fx of [0, 0.5, 1]) {
    for (const fy of [0, 0.25, 0.5, 0.75, 1]) {
      const x = r.left + inset + (r.width - 2 * inset) * fx;
      const y = r.top + inset + (r.height - 2 * inset) * fy;
      const hit = document.elementFromPoint(x, y);
      if (hit === null || !card.contains(hit)) {
        const name = hit === null ? "nothing" : `${hit.tagName.toLowerCase()}.${String(hit.className).split(" ")[0]}`;
        covered.push(`${Math.round(x)},${Math.round(y)} by ${name}`);
      }
    }
  }
  return { covered, inside };
}
