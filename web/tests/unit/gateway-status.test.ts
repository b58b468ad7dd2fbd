import { beforeEach, describe, expect, it } from 'vitest';
import { gatewayStatus, initGateway } from '../../src/gateway/status';
import { ownOrigin } from '../../src/lib/crash';
import { resetAppStateForTests } from '../../src/lib/appState';
import { installFakeIpc, storeTable } from './fakeIpc';

beforeEach(() => {
  gatewayStatus.set({ status: 'idle', authUrl: null, apiUrl: null, error: null });
  resetAppStateForTests();
  delete (globalThis as Record<string, unknown>).__WENDRAL__;
});

describe('gateway status store', () => {
  it('configures the gateway with the elected device id, then checks both origins', async () => {
    const fake = installFakeIpc({ ...storeTable(new Map()), device_id_elect: () => 'dev_abc', gateway_init: () => null, gateway_request: () => 'ok' });
    await initGateway('http://127.0.0.1:1', 'http://127.0.0.1:2');
    expect(gatewayStatus.get()).toMatchObject({ status: 'ready', authUrl: 'http://127.0.0.1:1', apiUrl: 'http://127.0.0.1:2', error: null });
    expect(fake.named('gateway_init')[0].args).toEqual({ authUrl: 'http://127.0.0.1:1', apiUrl: 'http://127.0.0.1:2', deviceId: 'dev_abc' });
    await Promise.resolve();
    expect(fake.named('gateway_request').map((c) => c.args)).toEqual([
      { host: 'auth', method: 'GET', path: '/health' },
      { host: 'api', method: 'GET', path: '/health' },
    ]);
  });

  it.each([
    ['', 'https://api', 'auth'],
    ['https://auth', '  ', 'API'],
  ])('a blank origin (%j, %j) is an error naming the %s setting', async (authUrl, apiUrl, name) => {
    await initGateway(authUrl, apiUrl);
    expect(gatewayStatus.get().status).toBe('error');
    expect(gatewayStatus.get().error).toContain(name);
  });

  it('a refused origin is an error with the gateway message; no page-side API is the outside-shell state', async () => {
    installFakeIpc({ ...storeTable(new Map()), device_id_elect: () => 'dev_x', gateway_init: () => { throw { kind: 'invalid_argument', message: 'upstream host not allowed: evil.test' }; } });
    await initGateway('https://evil.test', 'https://evil.test');
    expect(gatewayStatus.get()).toMatchObject({ status: 'error', error: 'Invalid argument: upstream host not allowed: evil.test' });
    delete (globalThis as Record<string, unknown>).__WENDRAL__;
    await initGateway('https://a', 'https://b');
    expect(gatewayStatus.get().status).toBe('outside-shell');
  });
});

describe('own origins of CSP reports', () => {
  it.each([
    ['ipc://localhost/host_os', 'ipc://localhost'],
    ['asset://localhost/x.png', 'asset://localhost'],
    ['wendral-app://localhost/assets/a.js', 'wendral-app://localhost'],
    ['http://ipc.localhost/cmd', 'http://ipc.localhost'],
    ['https://wendral-app.localhost/', 'https://wendral-app.localhost'],
    ['https://evil.example/x', null],
    ['ipc://elsewhere/x', null],
    ['inline', null],
  ])('%s', (address, origin) => expect(ownOrigin(address)).toBe(origin));
});
