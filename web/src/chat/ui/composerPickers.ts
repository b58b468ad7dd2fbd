// The composer's "@" and "/" triggers: where a picker opens, what it lists,
// how the highlight moves and what picking leaves in the text.

export interface Trigger {
  kind: '@' | '/';
  /** Index of the trigger character. */
  start: number;
  /** The text typed after it, up to the caret. */
  query: string;
}

/** "@" or "/" at the start or after white space, then text without white space up to the caret. */
export function findTrigger(text: string, caret: number): Trigger | null {
  const before = text.slice(0, caret);
  const m = /(^|\s)([@/])(\S*)$/.exec(before);
  if (!m) return null;
  return { kind: m[2] as '@' | '/', start: m.index + m[1].length, query: m[3] };
}

/** The highlight after ArrowDown (+1) or ArrowUp (-1), wrapping at both ends. */
export const moveHighlight = (index: number, count: number, step: 1 | -1): number => (count === 0 ? 0 : (((index + step) % count) + count) % count);

/** The text with the trigger and its query taken out, and where the caret goes. */
export function removeTrigger(text: string, t: Trigger): { text: string; caret: number } {
  const end = t.start + 1 + t.query.length;
  const rest = text.slice(end).replace(/^ /, '');
  return { text: text.slice(0, t.start) + rest, caret: t.start };
}

export interface PickerOption {
  key: string;
  label: string;
  /** Further words the query may match (slug, name). */
  also?: string[];
  group?: string;
}

/** Options whose label or other words contain the query, case-blind; an empty query keeps all. */
export function filterOptions<T extends PickerOption>(options: T[], query: string): T[] {
  const q = query.trim().toLowerCase();
  if (q === '') return options;
  return options.filter((o) => [o.label, ...(o.also ?? [])].some((w) => w.toLowerCase().includes(q)));
}
