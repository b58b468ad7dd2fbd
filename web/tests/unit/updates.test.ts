import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetAppStateForTests } from '../../src/lib/appState';
import { ApiServerError } from '../../src/gateway/errors';
import {
  backgroundCheck, checkClientFloor, clearUpdate, clientFloor, DEFAULT_DOWNLOAD_URL, downloadPercent, isNewerVersion, onUpgradeRequired,
  runInstall, runRelaunch, setAvailable, startUpdateChecker, updates, versionTriple, CHECK_EVERY_MS,
} from '../../src/updates/store';
import { installFakeIpc, FakeChannel } from './fakeIpc';

describe('version triples', () => {
  it.each([
    ['0.1.375', [0, 1, 375]], [' v0.2.0 ', [0, 2, 0]], ['1.2.3.4', [1, 2, 3]], ['0.2', null], ['0.2.x', null], ['', null], ['v1.-2.3', null], ['1.2.3-beta', null],
  ])('%j reads %j', (text, triple) => expect(versionTriple(text)).toEqual(triple));

  it.each([
    ['v0.2.0', '0.1.375', true], ['0.1.375', '0.1.375', false], ['0.1.374', '0.1.375', false], ['0.2', '0.1.375', false], ['1.0.0', '0.99.999', true], ['0.1.375', 'junk', false],
  ])('%s newer than %s: %s', (a, b, expected) => expect(isNewerVersion(a, b)).toBe(expected));

  it.each([
    [50, 200, 25], [0, 200, 0], [50, 0, 0], [50, NaN, 0], [250, 200, 100], [1, 3, 33], [-5, 10, 0],
  ])('%d of %d bytes is %d %%', (done, total, pct) => expect(downloadPercent(done, total)).toBe(pct));
});

interface Fake {
  store: Map<string, unknown>;
  ipc: ReturnType<typeof installFakeIpc>;
}

function fake(table: Record<string, (args: unknown) => unknown> = {}): Fake {
  const store = new Map<string, unknown>();
  const ipc = installFakeIpc({
    'plugin:store|load': () => 1,
    'plugin:store|get': (a) => store.get((a as { key: string }).key) ?? null,
    'plugin:store|set': (a) => void store.set((a as { key: string }).key, (a as { value: unknown }).value),
    'plugin:store|delete': (a) => void store.delete((a as { key: string }).key),
    'plugin:store|save': () => null,
    'plugin:log|log': () => null,
    ...table,
  });
  return { store, ipc };
}

const handle = (version: string, rid = 7) => ({ rid, version, currentVersion: '0.1.375', date: '2026-12-01T10:00:00Z', body: 'notes' });
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('update store', () => {
  let f: Fake;
  beforeEach(() => {
    resetAppStateForTests();
    updates.set({ available: null, installPhase: 'idle', installPercent: 0, installError: null, installErrorStage: null });
  });
  afterEach(() => f?.ipc.uninstall());

  it('download progress frames move the percent; success is "installed"', async () => {
    const seen: number[] = [];
    f = fake({
      'plugin:updater|download_and_install': async (a) => {
        const ch = (a as { onEvent: FakeChannel }).onEvent;
        ch.onmessage({ event: 'Started', data: { contentLength: 200 } });
        seen.push(updates.get().installPercent);
        ch.onmessage({ event: 'Progress', data: { chunkLength: 50 } });
        seen.push(updates.get().installPercent);
        expect(updates.get().installPhase).toBe('downloading');
        ch.onmessage({ event: 'Progress', data: { chunkLength: 100 } });
        seen.push(updates.get().installPercent);
        ch.onmessage({ event: 'Finished' });
        return null;
      },
    });
    setAvailable(handle('0.2.0'));
    await runInstall();
    expect(seen).toEqual([0, 25, 75]);
    expect(updates.get()).toMatchObject({ installPhase: 'installed', installPercent: 100, installError: null });
    expect(f.ipc.named('plugin:updater|download_and_install')[0].args).toMatchObject({ rid: 7 });
  });

  it('a missing content length stays at 0 %; a failed download is an error of the download stage', async () => {
    f = fake({
      'plugin:updater|download_and_install': async (a) => {
        const ch = (a as { onEvent: FakeChannel }).onEvent;
        ch.onmessage({ event: 'Started', data: { contentLength: null } });
        ch.onmessage({ event: 'Progress', data: { chunkLength: 50 } });
        expect(updates.get().installPercent).toBe(0);
        throw "the update's signature is not valid: the signature does not match the file";
      },
    });
    setAvailable(handle('0.2.0'));
    await runInstall();
    expect(updates.get()).toMatchObject({ installPhase: 'error', installErrorStage: 'download', installError: "the update's signature is not valid: the signature does not match the file" });
  });

  it('a re-check that finds nothing clears the store; a release restored from storage without a handle cannot install', async () => {
    f = fake({ 'plugin:updater|check': () => null });
    setAvailable(handle('0.2.0'));
    await runInstall({ recheck: true });
    expect(updates.get().available).toBeNull();
    expect(updates.get().installPhase).toBe('idle');
    expect(f.store.has('update_available')).toBe(false);

    f.ipc.uninstall();
    f = fake({ 'plugin:updater|check': () => { throw 'offline'; } });
    updates.set({ available: { version: '0.2.0', date: null, body: null, raw: null } });
    await runInstall({ recheck: true });
    expect(updates.get()).toMatchObject({ installPhase: 'error', installErrorStage: 'download', installError: "Couldn't reach the update server. Check your connection and try again." });
  });

  it('the same version keeps the install phase; a new one resets it', () => {
    f = fake();
    setAvailable(handle('0.2.0'));
    updates.set({ installPhase: 'installed', installPercent: 100 });
    setAvailable(handle('0.2.0', 9));
    expect(updates.get()).toMatchObject({ installPhase: 'installed', available: { raw: { rid: 9 } } });
    setAvailable(handle('0.3.0'));
    expect(updates.get()).toMatchObject({ installPhase: 'idle', installPercent: 0 });
    clearUpdate();
    expect(updates.get().available).toBeNull();
  });

  it('a failed restart goes back to "installed" with the relaunch stage', async () => {
    f = fake({ 'plugin:process|restart': () => { throw 'exec failed'; } });
    updates.set({ installPhase: 'installed' });
    await runRelaunch();
    expect(updates.get()).toMatchObject({ installPhase: 'installed', installError: 'exec failed', installErrorStage: 'relaunch' });
  });

  it('"auto_check_updates" false: no updater call at start or every six hours', async () => {
    f = fake({ updater_is_enabled: () => true, 'plugin:updater|check': () => handle('0.2.0') });
    f.store.set('auto_check_updates', false);
    const ticks: Array<() => void> = [];
    const stop = startUpdateChecker({ setInterval: ((fn: () => void, ms: number) => { expect(ms).toBe(CHECK_EVERY_MS); ticks.push(fn); return 1; }) as never, clearInterval: (() => undefined) as never });
    await settle();
    ticks[0]();
    await settle();
    stop();
    expect(f.ipc.named('updater_is_enabled')).toHaveLength(0);
    expect(f.ipc.named('plugin:updater|check')).toHaveLength(0);
  });

  it('a remembered release equal to the running version is deleted; a found one is stored', async () => {
    f = fake({ updater_is_enabled: () => true, 'plugin:updater|check': () => null });
    f.store.set('update_available', { version: '0.1.375', date: null, body: null });
    await backgroundCheck();
    expect(f.store.has('update_available')).toBe(false);

    f.ipc.uninstall();
    f = fake({ updater_is_enabled: () => false });
    f.store.set('update_available', { version: '0.2.0', date: '2026-12-01', body: 'n' });
    await backgroundCheck();
    expect(updates.get().available).toEqual({ version: '0.2.0', date: '2026-12-01', body: 'n', raw: null });
    expect(f.ipc.named('plugin:updater|check')).toHaveLength(0);

    f.ipc.uninstall();
    f = fake({ updater_is_enabled: () => true, 'plugin:updater|check': () => handle('0.3.0') });
    await backgroundCheck();
    expect(f.store.get('update_available')).toEqual({ version: '0.3.0', date: '2026-12-01T10:00:00Z', body: 'notes' });
  });
});

describe('client floor', () => {
  let f: Fake;
  beforeEach(() => clientFloor.set({ floor: null }));
  afterEach(() => f?.ipc.uninstall());

  const floorAnswer = (answer: () => unknown) => fake({ gateway_request: () => answer() });

  it('426 "CLIENT_UPGRADE_REQUIRED" without details trips the floor with the default download page', () => {
    onUpgradeRequired(new ApiServerError(426, 'CLIENT_UPGRADE_REQUIRED', 'too old'));
    expect(clientFloor.get().floor).toEqual({ minVersion: null, downloadUrl: DEFAULT_DOWNLOAD_URL });
    onUpgradeRequired(new ApiServerError(426, 'CLIENT_UPGRADE_REQUIRED', 'too old', { minVersion: '0.3.0', downloadUrl: 'https://x.test/dl' }));
    expect(clientFloor.get().floor).toEqual({ minVersion: '0.3.0', downloadUrl: 'https://x.test/dl' });
  });

  it.each([
    ['a newer minimum', () => ({ data: { minVersion: '0.2.0', downloadUrl: '' } }), 'below', { minVersion: '0.2.0', downloadUrl: DEFAULT_DOWNLOAD_URL }],
    ['an older minimum', () => ({ data: { minVersion: '0.1.0' } }), 'ok', null],
    ['an unreadable minimum', () => ({ data: { minVersion: '0.2' } }), 'ok', null],
    ['a failure', () => { throw { kind: 'network', message: 'down' }; }, 'unknown', null],
  ] as const)('%s answers %s', async (_name, answer, expected, floor) => {
    f = floorAnswer(answer);
    await (await import('../../src/gateway/status')).initGateway('http://127.0.0.1:1', 'http://127.0.0.1:1').catch(() => undefined);
    expect(await checkClientFloor()).toBe(expected);
    expect(clientFloor.get().floor).toEqual(floor);
  });

  it('a running version that is not digits.digits.digits is unknown without asking', async () => {
    f = floorAnswer(() => ({ data: { minVersion: '9.9.9' } }));
    expect(await checkClientFloor('dev-build')).toBe('unknown');
    expect(f.ipc.named('gateway_request')).toHaveLength(0);
  });
});
