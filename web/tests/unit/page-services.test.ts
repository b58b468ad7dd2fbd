import { beforeEach, describe, expect, it } from 'vitest';
import { lookup, t } from '../../src/lib/i18n';
import {
  cleanChannelSearch, cleanCheckEmailSearch, cleanConversationSearch, cleanMemorySearch, cleanNewChatSearch, cleanSignInSearch, cleanTaskSearch,
  cleanVersionsSearch,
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
