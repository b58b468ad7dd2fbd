import { beforeEach, describe, expect, it } from 'vitest';
import { lookup, t } from '../../src/lib/i18n';
import {
  cleanChannelSearch, cleanCheckEmailSearch, cleanConversationSearch, cleanMemorySearch, cleanNewChatSearch, cleanRunSearch, cleanSignInSearch,
  cleanTaskSearch, cleanVersionsSearch, parseSearch, stringifySearch,
} from '../../src/lib/search';
import {
  applyTheme, cycleTint, effectiveContrast, parseContrast, readStoredTheme, resetTweaks, setContrast, setDensity, setMode, setTint, theme, themeName,
  toggleTheme, type ThemeState,
} from '../../src/theme/theme';
import { applyPlatform, guessPlatform } from '../../src/lib/platform';
import { environmentBadge, PRODUCTION_AUTH_ORIGIN } from '../../src/config';

describe('message catalogue', () => {
  const table = { inbox: { need: '{n} need you', mixed: '{n} of {total}' }, count: { one: '{count} session', other: '{count} sessions' } };
  it.each([
    ['inbox.need', { n: 3 }, '3 need you'],
    ['inbox.need', {}, '{n} need you'],
    ['inbox.mixed', { n: 1 }, '1 of {total}'],
    ['inbox.missing', undefined, 'inbox.missing'],
    ['inbox', undefined, 'inbox'],
    ['count', { count: 1 }, '1 session'],
    ['count', { count: 4 }, '4 sessions'],
    ['toString', undefined, 'toString'],
  ])('%s %j', (key, args, expected) => expect(lookup(table, key, args)).toBe(expected));

  it('the English catalogue holds the error titles', () => {
    expect(t('ui.errors.unexpectedTitle')).toBe('Oops! We hit some turbulence.');
    expect(t('ui.errors.notFoundTitle')).not.toBe('ui.errors.notFoundTitle');
  });
});

describe('search cleaning', () => {
  it.each([
    [cleanSignInSearch, { verified: 'yes', email: 'a@b.co', other: 1 }, { email: 'a@b.co' }],
    [cleanSignInSearch, { verified: '1' }, { verified: true }],
    [cleanSignInSearch, { verified: 1 }, { verified: true }],
    [cleanSignInSearch, { verified: true, email: 5 }, { verified: true }],
    [cleanCheckEmailSearch, {}, { email: '' }],
    [cleanNewChatSearch, { ask: '  ' }, {}],
    [cleanNewChatSearch, { ask: '  hello ' }, { ask: 'hello' }],
    [cleanNewChatSearch, { ask: 3 }, {}],
    [cleanConversationSearch, { message: '' }, {}],
    [cleanMemorySearch, { scope: 'team', panel: 'facts', spaceId: 's1' }, { panel: 'facts', spaceId: 's1' }],
    [cleanVersionsSearch, { versions: 'true' }, {}],
    [cleanVersionsSearch, { versions: true }, { versions: true }],
    [cleanChannelSearch, { view: 'tasks', job: '' }, { view: 'tasks' }],
    [cleanChannelSearch, { view: 'board', job: 'j1' }, { job: 'j1' }],
    [cleanTaskSearch, { from: 'inbox' }, {}],
  ] as const)('%o', (clean, raw, expected) => expect((clean as (r: Record<string, unknown>) => unknown)(raw)).toEqual(expected));

  // What an address's search text becomes after the router's reader and the route's cleaner.
  it.each([
    ['?job=12345', cleanChannelSearch, { job: '12345' }],
    ['?view=tasks&job=1.50', cleanChannelSearch, { view: 'tasks', job: '1.50' }],
    ['?job=1234567890123456789', cleanRunSearch, { job: '1234567890123456789' }],
    ['?job=-0', cleanRunSearch, { job: '-0' }],
    ['?job=1e3', cleanRunSearch, { job: '1e3' }],
    ['?job=a&job=b', cleanRunSearch, {}],
    ['?job=%2212345%22', cleanRunSearch, { job: '12345' }],
    ['?job=', cleanRunSearch, {}],
    ['?email=12345&verified=1', cleanSignInSearch, { email: '12345', verified: true }],
    ['?verified=true', cleanSignInSearch, { verified: true }],
    ['?verified=yes', cleanSignInSearch, {}],
    ['?email=007', cleanCheckEmailSearch, { email: '007' }],
    ['?ask=%20%2042%20', cleanNewChatSearch, { ask: '42' }],
    ['?message=null', cleanConversationSearch, { message: 'null' }],
    ['?versions=1', cleanVersionsSearch, { versions: true }],
    ['?versions=true', cleanVersionsSearch, { versions: true }],
    ['?spaceId=42&spaceName=7&scope=org', cleanMemorySearch, { spaceId: '42', spaceName: '7', scope: 'org' }],
  ] as const)('%s', (address, clean, expected) =>
    expect((clean as (r: Record<string, unknown>) => unknown)(parseSearch(address))).toEqual(expected),
  );

  it.each([
    [{ job: '12345' }, '?job=12345'],
    [{ ask: 'true' }, '?ask=%22true%22'],
    [{ ask: '"quoted"' }, '?ask=%22%5C%22quoted%5C%22%22'],
    [{ ask: '[draft] a & b = c' }, '?ask=%22%5Bdraft%5D+a+%26+b+%3D+c%22'],
    [{ verified: true, email: 'a@b.co' }, '?verified=true&email=a%40b.co'],
    [{ filter: { a: [1, 'x'] } }, '?filter=%7B%22a%22%3A%5B1%2C%22x%22%5D%7D'],
    [{ job: undefined }, ''],
  ])('%j is written as %s and read back as itself', (search, text) => {
    expect(stringifySearch(search)).toBe(text);
    expect(parseSearch(text)).toEqual(Object.fromEntries(Object.entries(search).filter(([, v]) => v !== undefined)));
  });
});

describe('theme', () => {
  beforeEach(() => {
    localStorage.clear();
    theme.set(readStoredTheme());
  });
  const state = (over: Partial<ThemeState>): ThemeState => ({ mode: 'system', tint: 'neutral', contrast: null, density: 'regular', radius: 'soft', systemDark: false, ...over });

  it.each([
    [{ mode: 'system', systemDark: true, tint: 'pure' }, 'dark-pure', 1.05],
    [{ mode: 'dark', tint: 'warm' }, 'dark', 1],
    [{ mode: 'light', tint: 'neutral' }, 'light-neutral', 1.05],
    [{ mode: 'light', tint: 'warm' }, 'light', 1],
    [{ mode: 'system', systemDark: false, tint: 'pure', contrast: 1.3 }, 'light-pure', 1.3],
  ] as const)('%j → %s', (over, name, contrast) => {
    const s = state(over as Partial<ThemeState>);
    expect(themeName(s)).toBe(name);
    expect(effectiveContrast(s)).toBe(contrast);
  });

  it.each([['0', null], ['abc', null], ['-2', null], ['1.25', 1.25], ['1.5x', 1.5], [null, null]])('contrast %j → %j', (text, n) =>
    expect(parseContrast(text)).toBe(n),
  );

  it('reads stored values, ignoring ones that are not allowed', () => {
    localStorage.setItem('wendral.theme.mode', 'sepia');
    localStorage.setItem('wendral.theme.tint', 'warm');
    localStorage.setItem('wendral.theme.density', 'huge');
    localStorage.setItem('wendral.theme.contrast', 'abc');
    expect(readStoredTheme()).toMatchObject({ mode: 'system', tint: 'warm', density: 'regular', contrast: null });
  });

  it('setters write local storage and the document follows', () => {
    const root = document.documentElement;
    setMode('dark');
    setTint('pure');
    setContrast(1.2);
    setDensity('compact');
    applyTheme(theme.get(), root);
    expect(root.getAttribute('data-theme')).toBe('dark-pure');
    expect(root.classList.contains('dark')).toBe(true);
    expect(root.style.getPropertyValue('--wendral-contrast')).toBe('1.2');
    expect(root.style.getPropertyValue('--wendral-density')).toBe('0.85');
    expect(localStorage.getItem('wendral.theme.contrast')).toBe('1.2');
    setContrast(null);
    resetTweaks();
    applyTheme(theme.get(), root);
    expect(root.style.getPropertyValue('--wendral-contrast')).toBe('');
    expect(localStorage.getItem('wendral.theme.contrast')).toBeNull();
    expect(root.style.getPropertyValue('--wendral-density')).toBe('1');
  });

  it('toggle makes system explicit; cycleTint wraps', () => {
    theme.set({ mode: 'system', systemDark: false, tint: 'pure' });
    toggleTheme();
    expect(theme.get().mode).toBe('dark');
    cycleTint();
    expect(theme.get().tint).toBe('warm');
  });
});

describe('platform and environment', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['Mozilla/5.0 (Linux; Android 14)', 'android'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'ios'],
  ])('%s → %s', (ua, os) => expect(guessPlatform(ua)).toBe(os));

  it('applying a platform replaces the shell class', () => {
    const root = document.createElement('div');
    applyPlatform('windows', root);
    applyPlatform('linux', root);
    expect([...root.classList]).toEqual(['shell-linux']);
    applyPlatform('unknown', root);
    expect(root.getAttribute('data-platform')).toBe('unknown');
    expect([...root.classList]).toEqual([]);
  });

  it.each([
    ['http://127.0.0.1:4312', { label: 'Local', host: '127.0.0.1:4312' }],
    ['http://localhost:5173', { label: 'Local', host: 'localhost:5173' }],
    ['https://auth.staging.wendral.dev', { label: 'Dev', host: 'auth.staging.wendral.dev' }],
    [PRODUCTION_AUTH_ORIGIN, null],
  ])('badge for %s', (origin, badge) => expect(environmentBadge(origin)).toEqual(badge));
});
