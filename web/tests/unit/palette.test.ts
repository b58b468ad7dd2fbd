import { describe, expect, it } from 'vitest';
import { CHORD_WINDOW_MS, createGoChords, fuzzyScore, highlight, isPaletteChord, PER_GROUP, searchGroups, type PaletteGroup } from '../../src/palette/model';
import { splitTarget } from '../../src/palette/PaletteHost';

/** A manual clock: timers fire only when the test moves time on. */
function manualClock() {
  let now = 0;
  let next = 1;
  const timers = new Map<number, { at: number; fn: () => void }>();
  return {
    setTimeout: (fn: () => void, ms: number) => { const id = next++; timers.set(id, { at: now + ms, fn }); return id; },
    clearTimeout: (id: unknown) => void timers.delete(id as number),
    advance(ms: number) {
      now += ms;
      for (const [id, t] of [...timers]) if (t.at <= now) { timers.delete(id); t.fn(); }
    },
  };
}

const key = (k: string, extra: Partial<KeyboardEvent> = {}) => ({ key: k, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, target: document.body, ...extra });

describe('"g" jumps', () => {
  it.each([
    ['s after 1,199 ms', 's', CHORD_WINDOW_MS - 1, ['/skills']],
    ['a at once', 'a', 0, ['/agents']],
    ['i', 'i', 500, ['/integrations']],
    ['c', 'c', 10, ['/chat']],
    ['s after 1.5 s', 's', 1_500, []],
    ['x (any other key disarms)', 'x', 10, []],
  ] as const)('g then %s', (_name, second, wait, expected) => {
    const clock = manualClock();
    const went: string[] = [];
    const on = createGoChords((to) => void went.push(to), () => false, clock);
    on(key('g'));
    clock.advance(wait);
    on(key(second));
    expect(went).toEqual(expected);
  });

  it('does nothing in text fields, with modifiers, or while the palette is open; a disarming key is not a new start', () => {
    const clock = manualClock();
    const went: string[] = [];
    let open = false;
    const on = createGoChords((to) => void went.push(to), () => open, clock);
    const input = document.createElement('input');
    document.body.append(input);
    on(key('g', { target: input }));
    on(key('s'));
    on(key('g', { ctrlKey: true }));
    on(key('s'));
    open = true;
    on(key('g'));
    open = false;
    on(key('s'));
    on(key('g'));
    on(key('x'));
    on(key('s'));
    expect(went).toEqual([]);
    input.remove();
  });

  it('Cmd+K on macOS, Ctrl+K elsewhere, never with Alt', () => {
    expect(isPaletteChord(key('k', { metaKey: true }), true)).toBe(true);
    expect(isPaletteChord(key('K', { ctrlKey: true }), false)).toBe(true);
    expect(isPaletteChord(key('k', { ctrlKey: true }), true)).toBe(false);
    expect(isPaletteChord(key('k', { ctrlKey: true, altKey: true }), false)).toBe(false);
  });
});

describe('palette search', () => {
  const item = (label: string, keywords: string[] = []) => ({ id: label, label, keywords, run: () => undefined });
  const groups: PaletteGroup[] = [
    { title: 'Agents', items: [item('Octavia', ['octavia']), item('Cato', ['cato'])] },
    { title: 'Go to', items: [item('Agents', ['agent', 'bot', 'octavia']), item('Skills', ['skill']), item('Memory', ['recall'])] },
    { title: 'Spaces', items: Array.from({ length: 12 }, (_, i) => item(`Project ${i + 1}`)) },
  ];

  it('drops what does not match, orders groups by their best item', () => {
    expect(searchGroups(groups, 'octa').map((g) => [g.title, g.items.map((i) => i.label)])).toEqual([
      ['Agents', ['Octavia']], ['Go to', ['Agents']],
    ]);
    expect(searchGroups(groups, 'agen').map((g) => g.title)).toEqual(['Go to']);
    expect(searchGroups(groups, 'zzzz')).toEqual([]);
  });

  it(`keeps the ${PER_GROUP} best of a group`, () => {
    const found = searchGroups(groups, 'project');
    expect(found).toHaveLength(1);
    expect(found[0].items).toHaveLength(PER_GROUP);
  });

  it('scores prefixes above word starts above scattered letters', () => {
    const prefix = fuzzyScore('sk', 'Skills');
    const word = fuzzyScore('se', 'Memory settings');
    const scattered = fuzzyScore('mst', 'Memory settings');
    expect(prefix).toBeGreaterThan(word);
    expect(word).toBeGreaterThan(scattered);
    expect(scattered).toBeGreaterThan(0);
    expect(fuzzyScore('tsm', 'Memory settings')).toBe(0);
  });

  it('highlights the matching part; targets keep their search', () => {
    expect(highlight('Keyboard shortcuts', 'short')).toEqual([{ text: 'Keyboard ', hit: false }, { text: 'short', hit: true }, { text: 'cuts', hit: false }]);
    expect(splitTarget('/chat?ask=a%20b%26c')).toEqual({ to: '/chat', search: { ask: 'a b&c' } });
    expect(splitTarget('/agents')).toEqual({ to: '/agents' });
  });
});
