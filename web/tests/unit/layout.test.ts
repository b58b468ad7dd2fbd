import { describe, expect, it } from 'vitest';
import { areaOfPath, isLinkActive, AREA_LINKS } from '../../src/layout/areas';
import { inboxBadge, unreadChatsBadge } from '../../src/layout/badges';
import { historyKeyMove } from '../../src/layout/historyKeys';
import { countsAsAppPath } from '../../src/layout/lastPath';
import { orgGate } from '../../src/layout/orgGate';
import { cleanPreferences, favoriteIdentity, readAll, SIDEBAR_PREFS_KEY } from '../../src/layout/sidebarPrefs';
import { clampWidth, effectiveWidth, maxWidthFor, readStoredWidth } from '../../src/layout/sidebarWidth';

const storage = (entries: Record<string, string>) => ({ getItem: (k: string) => (k in entries ? entries[k] : null) });

describe('sidebar width', () => {
  it.each([
    // stored, window width, effective
    [500, 900, 360],
    [248, 900, 248],
    [100, 1400, 208],
    [399.6, 1400, 400],
    [300, 400, 208],
    [Number.NaN, 1400, 248],
  ])('stored %s in a %s px window shows %s px', (stored, windowWidth, shown) => {
    expect(effectiveWidth(stored, windowWidth)).toBe(shown);
  });

  it('on a 900 px window the most the handle allows is 360, and the stored value stays within 208-400', () => {
    expect(maxWidthFor(900)).toBe(360);
    expect(clampWidth(1000)).toBe(400);
    expect(clampWidth(-5)).toBe(208);
  });

  it.each([
    ['320', 320],
    ['1000', 400],
    ['"300"', 248],
    ['not json', 248],
    [null, 248],
  ])('reads stored %s as %s', (raw, width) => {
    expect(readStoredWidth(storage(raw === null ? {} : { 'wendral.sidebar.width': raw }))).toBe(width);
  });
});

describe('sidebar personalisation cleaning', () => {
  it('falls back to defaults for bad values and keeps good ones', () => {
    const prefs = cleanPreferences({
      recentCount: 4, showInbox: 'no', showChats: false,
      collapsedSections: { ok: true, __proto__x: true, constructor: true, '': true, [`${'x'.repeat(201)}`]: true, notBool: 1 },
      favorites: [
        { kind: 'thread', id: 't1', label: 'Thread without space' },
        { kind: 'thread', id: 't2', spaceId: 's1', label: 'Thread' },
        { kind: 'agent', id: 'a1', label: 'Ada' },
        { kind: 'agent', id: 'a1', label: 'Ada again' },
        { kind: 'robot', id: 'r1', label: 'Unknown kind' },
        { kind: 'chat', id: '', label: 'Empty id' },
        { kind: 'space', id: 's2' },
      ],
    });
    expect(prefs.recentCount).toBe(3);
    expect(prefs.showInbox).toBe(true);
    expect(prefs.showChats).toBe(false);
    expect(prefs.collapsedSections).toEqual({ ok: true, __proto__x: true });
    expect(prefs.favorites).toEqual([
      { kind: 'thread', id: 't2', spaceId: 's1', label: 'Thread' },
      { kind: 'agent', id: 'a1', label: 'Ada' },
    ]);
  });

  it('keeps recentCount 5 and 8, reads unreadable storage as no scopes', () => {
    expect(cleanPreferences({ recentCount: 8 }).recentCount).toBe(8);
    expect(readAll(storage({ [SIDEBAR_PREFS_KEY]: '{broken' }))).toEqual({});
    expect(readAll(storage({ [SIDEBAR_PREFS_KEY]: '["a"]' }))).toEqual({});
    const scope = JSON.stringify(['m1', 'o1']);
    expect(readAll(storage({ [SIDEBAR_PREFS_KEY]: JSON.stringify({ [scope]: { recentCount: 5 } }) }))[scope].recentCount).toBe(5);
  });

  it('a thread favourite is told apart by its space', () => {
    expect(favoriteIdentity({ kind: 'thread', id: 't', spaceId: 'a', label: '' })).not.toBe(favoriteIdentity({ kind: 'thread', id: 't', spaceId: 'b', label: '' }));
  });
});

describe('areas and links', () => {
  it.each([
    ['/chat/abc', 'chats'], ['/skills/s1', 'integrations'], ['/artifact/f1', 'artifacts'], ['/account', 'settings'],
    ['/inbox/ledger', 'inbox'], ['/memory', 'memory'], ['/sets/c1', 'files'], ['/nowhere', 'chats'], ['/', 'chats'],
  ])('%s belongs to %s', (path, area) => {
    expect(areaOfPath(path)).toBe(area);
  });

  it('links are active on their target (trailing slash ignored) and under their prefix', () => {
    const [skills] = AREA_LINKS.integrations.filter((l) => l.label === 'Skills');
    expect(isLinkActive(skills, '/skills/')).toBe(true);
    expect(isLinkActive(skills, '/skills/abc')).toBe(true);
    expect(isLinkActive(AREA_LINKS.chats[0], '/chat/history/')).toBe(true);
    expect(isLinkActive(AREA_LINKS.chats[0], '/chat')).toBe(false);
  });

  it('settings, memory and agent pages are not remembered as the last application path', () => {
    expect([ '/settings/profile', '/memory/browse', '/agents/agt_1/skills', '/agents/new', '/chat/c1'].map(countsAsAppPath))
      .toEqual([false, false, false, true, true]);
  });
});

describe('rail badges', () => {
  it.each([
    [{ actionRequired: 0, quickRead: 150 }, { text: '99+', label: '150 updates' }],
    [{ actionRequired: 3, quickRead: 2 }, { text: '3', label: '3 need you, 2 updates' }],
    [{ actionRequired: 0, quickRead: 0 }, null],
    [null, null],
  ])('inbox counts %j', (counts, expected) => {
    const badge = inboxBadge(counts);
    expect(badge && { text: badge.text, label: badge.label }).toEqual(expected);
  });

  it('unread chats', () => {
    expect(unreadChatsBadge(1)?.label).toBe('1 unread chat');
    expect(unreadChatsBadge(120)).toMatchObject({ text: '99+', label: '120 unread chats' });
    expect(unreadChatsBadge(0)).toBeNull();
  });
});

describe('organisation gate', () => {
  const orgs = [{ id: 'o1', name: 'One' }, { id: 'o2', name: 'Two' }];
  it.each([
    [{ memberships: undefined, memberKnown: true, switching: false, activeOrgId: 'o1' }, 'wait'],
    [{ memberships: [], memberKnown: true, switching: false, activeOrgId: null }, 'onboarding'],
    [{ memberships: orgs, memberKnown: false, switching: false, activeOrgId: 'o1' }, 'wait'],
    [{ memberships: orgs, memberKnown: true, switching: true, activeOrgId: 'o9' }, 'wait'],
    [{ memberships: orgs, memberKnown: true, switching: false, activeOrgId: 'o2' }, 'render'],
    [{ memberships: orgs, memberKnown: true, switching: false, activeOrgId: 'o9' }, 'switch'],
    [{ memberships: orgs, memberKnown: true, switching: false, activeOrgId: null }, 'switch'],
  ])('%j → %s', (input, decision) => {
    expect(orgGate(input)).toBe(decision);
  });
});

describe('history keys', () => {
  const key = (k: string, mods: Partial<KeyboardEvent> = {}) => ({ key: k, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods });
  it.each([
    [key('[', { ctrlKey: true }), false, 'back'],
    [key('ArrowRight', { ctrlKey: true }), false, 'forward'],
    [key('[', { metaKey: true }), true, 'back'],
    [key('[', { ctrlKey: true }), true, null],
    [key('[', { ctrlKey: true, shiftKey: true }), false, null],
    [key('x', { ctrlKey: true }), false, null],
  ])('%j (mac %s) → %s', (event, mac, move) => {
    expect(historyKeyMove(event, mac)).toBe(move);
  });
});
