import { describe, expect, it } from 'vitest';
import { BUILT_IN_CAPABILITIES, byCategory, CAPABILITY_CATEGORIES, readCapabilities } from '../../src/settings/capabilities';

describe('capabilities', () => {
  it.each([
    ['a list at the top', [{ id: 'a', category: 'code', name: 'Run code', assistant: true }], ['a']],
    ['under `capabilities`', { capabilities: [{ id: 'b', category: 'email', name: ' Send ', agents: true }] }, ['b']],
    ['without an id, a known category or a name', { capabilities: [{ id: '', category: 'code', name: 'x' }, { id: 'c', category: 'weather', name: 'x' }, { id: 'd', category: 'code', name: '  ' }, null, 'e'] }, []],
  ])('%s', (_name, answer, ids) => {
    expect(readCapabilities(answer).map((c) => c.id)).toEqual(ids);
  });

  it('an answer that is no list is unreadable, so the built-in list stays', () => {
    expect(() => readCapabilities({ items: [] })).toThrow();
    expect(() => readCapabilities(null)).toThrow();
  });

  it('flags are true only when the cloud says true; names are trimmed', () => {
    expect(readCapabilities([{ id: 'x', category: 'memory', name: ' Recall ', assistant: 'yes', agents: true }])[0]).toEqual(
      { id: 'x', category: 'memory', name: 'Recall', description: '', assistant: false, agents: true });
  });

  it('groups follow the fixed category order and leave empty ones out', () => {
    const list = readCapabilities([
      { id: '1', category: 'interface', name: 'Views' }, { id: '2', category: 'memory', name: 'Recall' }, { id: '3', category: 'interface', name: 'Panels' },
    ]);
    expect(byCategory(list).map((g) => [g.category, g.items.map((i) => i.id)])).toEqual([['memory', ['2']], ['interface', ['1', '3']]]);
  });

  it('the built-in list covers every category, each entry for someone', () => {
    expect(new Set(BUILT_IN_CAPABILITIES.map((c) => c.category))).toEqual(new Set(CAPABILITY_CATEGORIES));
    expect(BUILT_IN_CAPABILITIES.every((c) => c.assistant || c.agents)).toBe(true);
  });
});
