// Zoom steps and find-in-document over the text items of PDF pages, kept
// apart from the engine so the rules can be checked on plain strings.

export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 5;
const STEPS = [0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4, 5];

export const clampZoom = (z: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Number.isFinite(z) ? z : 1));

/** The next step up or down from `z` (a zoom between steps moves to the neighbouring step). */
export function stepZoom(z: number, dir: 1 | -1): number {
  const at = clampZoom(z);
  if (dir > 0) return STEPS.find((s) => s > at + 1e-6) ?? MAX_ZOOM;
  return [...STEPS].reverse().find((s) => s < at - 1e-6) ?? MIN_ZOOM;
}

export const zoomLabel = (z: number) => `${Math.round(clampZoom(z) * 100)}%`;

/** The zoom at which a page `pageWidth` points wide fills `available` CSS pixels. */
export const fitWidthZoom = (available: number, pageWidth: number) =>
  clampZoom(pageWidth > 0 && available > 0 ? available / (pageWidth * (96 / 72)) : 1);

/** One text item of a page as the engine gives it. */
export interface TextItem {
  str: string;
  hasEOL?: boolean;
}

/** A position inside a page's items: the item and a character offset in it. */
export interface ItemPoint {
  item: number;
  offset: number;
}

export interface FindMatch {
  page: number;
  start: ItemPoint;
  /** Exclusive end. */
  end: ItemPoint;
}

/** The text a page is searched in: items joined, a line end reading as a space. */
export function pageText(items: readonly TextItem[]): { text: string; starts: number[] } {
  const starts: number[] = [];
  let text = '';
  for (const it of items) {
    starts.push(text.length);
    text += it.str;
    if (it.hasEOL && !/\s$/.test(it.str)) text += ' ';
  }
  return { text, starts };
}

function pointAt(starts: number[], items: readonly TextItem[], at: number, end: boolean): ItemPoint {
  let i = starts.length - 1;
  // The item holding the character; an end falling on an item's start belongs to the item before.
  while (i > 0 && (starts[i] > at || (end && starts[i] === at))) i--;
  return { item: i, offset: Math.min(at - starts[i], items[i].str.length) };
}

const fold = (s: string) => s.toLocaleLowerCase().normalize('NFKC');

/**
 * Every match of `query` (case-insensitive, runs of white space alike) in
 * the pages, in reading order. Pages are numbered from 1.
 */
export function findInPages(pages: ReadonlyArray<readonly TextItem[]>, query: string, limit = 10_000): FindMatch[] {
  const words = query.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return [];
  const pattern = new RegExp(words.map((w) => fold(w).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('\\s+'), 'gu');
  const out: FindMatch[] = [];
  pages.forEach((items, index) => {
    const { text, starts } = pageText(items);
    // Folding may change a string's length; compare per character so offsets stay the page's own.
    const folded = [...text].map((ch) => (fold(ch).length === ch.length ? fold(ch) : ch)).join('');
    for (const m of folded.matchAll(pattern)) {
      if (out.length >= limit) return;
      const from = m.index;
      const to = from + m[0].length;
      out.push({ page: index + 1, start: pointAt(starts, items, from, false), end: pointAt(starts, items, to, true) });
    }
  });
  return out;
}

export const findCountLabel = (current: number, total: number) => (total === 0 ? 'No matches' : `${current + 1} of ${total}`);
