// The command palette's items, its fuzzy match, and how a query groups and
// orders them.

export interface PaletteItem {
  id: string;
  label: string;
  /** Text matched besides the label. */
  keywords?: string[];
  hint?: string;
  shortcut?: string[];
  disabled?: string | null;
  run: () => void;
  /** Opens a sub-view instead of running. */
  sub?: 'themes' | 'density' | 'radius';
  checked?: boolean;
}

export interface PaletteGroup {
  title: string;
  items: PaletteItem[];
}

/**
 * Fuzzy score of `text` for `query`, 0 for no match: every query character
 * must appear in order; whole-prefix and word-start matches score highest,
 * runs of adjacent characters more than scattered ones.
 */
export function fuzzyScore(query: string, text: string): number {
  const q = query.trim().toLowerCase();
  const t = text.toLowerCase();
  if (q === '') return 1;
  if (t.startsWith(q)) return 1000 - t.length;
  const word = t.indexOf(` ${q}`);
  if (word >= 0) return 800 - word;
  const inside = t.indexOf(q);
  if (inside >= 0) return 600 - inside;
  let score = 0;
  let at = -1;
  let run = 0;
  for (const ch of q) {
    const next = t.indexOf(ch, at + 1);
    if (next < 0) return 0;
    run = next === at + 1 ? run + 1 : 0;
    score += 10 + run * 5 + (next === 0 || t[next - 1] === ' ' ? 8 : 0);
    at = next;
  }
  return Math.min(score, 500);
}

export function itemScore(query: string, item: Pick<PaletteItem, 'label' | 'keywords'>): number {
  return Math.max(fuzzyScore(query, item.label), ...(item.keywords ?? []).map((k) => fuzzyScore(query, k) * 0.9));
}

export const PER_GROUP = 8;

/** The groups for a non-empty query: each keeps its 8 best items, groups ordered by their best score. */
export function searchGroups(groups: PaletteGroup[], query: string): PaletteGroup[] {
  const scored = groups
    .map((g, order) => {
      const items = g.items
        .map((item, i) => ({ item, i, s: itemScore(query, item) }))
        .filter((x) => x.s > 0)
        .sort((a, b) => b.s - a.s || a.i - b.i)
        .slice(0, PER_GROUP);
      return { title: g.title, order, best: items[0]?.s ?? 0, items: items.map((x) => x.item) };
    })
    .filter((g) => g.items.length > 0)
    .sort((a, b) => b.best - a.best || a.order - b.order);
  return scored.map(({ title, items }) => ({ title, items }));
}

/** Parts of a label that match the query, for highlighting. */
export function highlight(label: string, query: string): Array<{ text: string; hit: boolean }> {
  const q = query.trim().toLowerCase();
  if (!q) return [{ text: label, hit: false }];
  const i = label.toLowerCase().indexOf(q);
  if (i < 0) return [{ text: label, hit: false }];
  return [{ text: label.slice(0, i), hit: false }, { text: label.slice(i, i + q.length), hit: true }, { text: label.slice(i + q.length), hit: false }].filter((p) => p.text !== '');
}

export const GO_TO = [
  { id: 'go-agents', label: 'Agents', to: '/agents', shortcut: ['G', 'A'], keywords: ['agent', 'agents', 'bot', 'assistant', 'octavia', 'cato'] },
  { id: 'go-integrations', label: 'Integrations', to: '/integrations', shortcut: ['G', 'I'], keywords: ['connect', 'mcp', 'tools', 'linear', 'notion', 'slack', 'fireflies'] },
  { id: 'go-skills', label: 'Skills', to: '/skills', shortcut: ['G', 'S'], keywords: ['skill', 'ability', 'capability'] },
  { id: 'go-chat', label: 'Chat', to: '/chat', shortcut: ['G', 'C'], keywords: ['ask', 'wendral', 'message', 'conversation'] },
  { id: 'go-memory', label: 'Memory', to: '/memory/browse', keywords: ['memory', 'remember', 'recall', 'facts', 'absorbed', 'knowledge', 'about me', 'organization', 'search', 'browse'] },
];

export const ACCOUNT = [
  ['Profile', '/settings/profile'], ['Notifications', '/settings/notifications'], ['Preferences', '/settings/preferences'],
  ['Keyboard shortcuts', '/settings/shortcuts'], ['Security', '/settings/security'], ['Memory settings', '/settings/memory'],
  ['Organization', '/settings/workspace/general'], ['Teams', '/settings/workspace/teams'], ['Members', '/settings/workspace/members'],
  ['Usage', '/settings/workspace/usage'], ['Billing', '/settings/workspace/billing'], ['Updates', '/settings/updates'],
] as const;

export const THEMES = [
  { label: 'Dark · Warm', mode: 'dark', tint: 'warm' }, { label: 'Dark · Neutral', mode: 'dark', tint: 'neutral' }, { label: 'Dark · Pure black', mode: 'dark', tint: 'pure' },
  { label: 'Light · Warm', mode: 'light', tint: 'warm' }, { label: 'Light · Neutral', mode: 'light', tint: 'neutral' }, { label: 'Light · Pure white', mode: 'light', tint: 'pure' },
] as const;

// ---- "g" then a letter, while the palette is closed ---------------------

export const CHORD_WINDOW_MS = 1_200;
const CHORD_TARGETS: Record<string, string> = { a: '/agents', i: '/integrations', s: '/skills', c: '/chat' };

export interface ChordClock {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (id: unknown) => void;
}

function editable(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return false;
  return el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]') !== null;
}

/** A keydown handler for the two-key jumps; `paletteOpen` disables it. */
export function createGoChords(navigate: (to: string) => void, paletteOpen: () => boolean, clock: ChordClock = globalThis as unknown as ChordClock) {
  let armed: unknown = null;
  const disarm = () => {
    if (armed !== null) clock.clearTimeout(armed);
    armed = null;
  };
  return (e: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'target'> & { preventDefault?: () => void }) => {
    if (paletteOpen()) return disarm();
    const plain = !e.metaKey && !e.ctrlKey && !e.altKey;
    if (armed !== null) {
      const to = plain ? CHORD_TARGETS[e.key.toLowerCase()] : undefined;
      disarm();
      if (to) {
        e.preventDefault?.();
        navigate(to);
      }
      return;
    }
    if (plain && !e.shiftKey && e.key === 'g' && !editable(e.target)) {
      armed = clock.setTimeout(() => (armed = null), CHORD_WINDOW_MS);
    }
  };
}

/** Cmd (macOS) or Ctrl with K, not with Alt. */
export function isPaletteChord(e: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey'>, mac: boolean): boolean {
  return (mac ? e.metaKey : e.ctrlKey) && !e.altKey && e.key.toLowerCase() === 'k';
}
