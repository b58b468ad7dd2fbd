import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, apiPath, authPath, describeApiError, fetchAllPages, onboardingPath, withQuery } from '../../src/gateway/api';
import { ApiServerError, GatewayError, ListTruncatedError } from '../../src/gateway/errors';
import { clearHooks, installHooks } from '../../src/gateway/hooks';
import { httpError, installFakeIpc } from './fakeIpc';

afterEach(() => clearHooks());

async function failure<E>(p: Promise<unknown>): Promise<E> {
  return p.then(
    () => {
      throw new Error('expected a rejection');
    },
    (e: unknown) => e as E,
  );
}

describe('path building', () => {
  it.each([
    [apiPath('spaces', 'a/b c', 'full'), '/v2/spaces/a%2Fb%20c/full'],
    [authPath(), '/v2/auth'],
    [authPath('sessions', 'current'), '/v2/auth/sessions/current'],
    [onboardingPath('invite-acceptances'), '/v2/onboarding/invite-acceptances'],
    [apiPath(), '/v2'],
    [withQuery(apiPath('x'), {}), '/v2/x'],
    [withQuery(apiPath('x'), { q: 'a&b', n: 2, skip: undefined }), '/v2/x?q=a%26b&n=2'],
  ])('%s', (built, expected) => expect(built).toBe(expected));
});

describe('api calls', () => {
  let fake: ReturnType<typeof installFakeIpc>;
  const answers: Record<string, () => unknown> = {};
  beforeEach(() => {
    for (const k of Object.keys(answers)) delete answers[k];
    fake = installFakeIpc({
      gateway_request: (args) => {
        const { method, path } = args as { method: string; path: string };
        const answer = answers[`${method} ${path}`];
        if (!answer) throw httpError(404, '');
        return answer();
      },
    });
  });
  afterEach(() => fake.uninstall());

  it('unwraps data and keeps the whole answer for raw calls', async () => {
    answers['GET /v2/members/me'] = () => ({ data: { member: { id: 'm1' } }, extra: 1 });
    expect(await api.api.get('/v2/members/me')).toEqual({ member: { id: 'm1' } });
    expect(await api.api.getRaw('/v2/members/me')).toEqual({ data: { member: { id: 'm1' } }, extra: 1 });
    expect(fake.calls[0].args).toEqual({ host: 'api', method: 'GET', path: '/v2/members/me' });
  });

  it.each([
    ['a JSON error body', JSON.stringify({ error: { code: 'BOOM', message: 'it broke', requestId: 'r1', details: { a: 1 } } }), 'BOOM', 'it broke', 'r1'],
    ['a body that is not JSON', '<html>bad gateway</html>', 'INTERNAL_ERROR', '<html>bad gateway</html>', ''],
    ['an empty body', '', 'INTERNAL_ERROR', 'unknown error', ''],
    ['an error object without code', JSON.stringify({ error: { message: 7 } }), 'INTERNAL_ERROR', '', ''],
  ])('a 500 with %s becomes ApiServerError', async (_name, body, code, message, requestId) => {
    answers['GET /v2/x'] = () => {
      throw httpError(500, body);
    };
    const error = await failure<ApiServerError & GatewayError>(api.api.get('/v2/x'));
    expect(error).toBeInstanceOf(ApiServerError);
    expect([error.status, error.code, error.message, error.requestId]).toEqual([500, code, message, requestId]);
    expect(error.isServer).toBe(true);
  });

  it('a 401 with skipAuthRefresh neither refreshes, retries nor ends the session', async () => {
    const refresh = vi.fn(async () => true);
    const unauthorized = vi.fn();
    const before = vi.fn(async () => undefined);
    installHooks({ refreshOn401: refresh, unauthorized, beforeRequest: before });
    answers['POST /v2/auth/sessions'] = () => {
      throw httpError(401, { error: { code: 'AUTH_INVALID', message: 'no' } });
    };
    const error = await api.auth.post(authPath('sessions'), { email: 'a' }, { skipAuthRefresh: true }).catch((e) => e);
    expect(error).toMatchObject({ status: 401, code: 'AUTH_INVALID' });
    expect([refresh.mock.calls.length, unauthorized.mock.calls.length, before.mock.calls.length]).toEqual([0, 0, 0]);
    expect(fake.named('gateway_request')).toHaveLength(1);
  });

  it('a 401 retries once after a refresh; a second 401 ends the session once', async () => {
    const refresh = vi.fn(async () => true);
    const unauthorized = vi.fn();
    installHooks({ refreshOn401: refresh, unauthorized });
    answers['GET /v2/x'] = () => {
      throw httpError(401, '');
    };
    await expect(api.api.get('/v2/x')).rejects.toMatchObject({ status: 401 });
    expect(fake.named('gateway_request')).toHaveLength(2);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(unauthorized).toHaveBeenCalledTimes(1);
  });

  it('a 401 whose refresh succeeds answers the retried call', async () => {
    let n = 0;
    installHooks({ refreshOn401: async () => true, unauthorized: vi.fn() });
    answers['GET /v2/x'] = () => {
      if (n++ === 0) throw httpError(401, '');
      return { data: 'second' };
    };
    expect(await api.api.get('/v2/x')).toBe('second');
  });

  it('the upgrade-required hook sees a 426 CLIENT_UPGRADE_REQUIRED', async () => {
    const upgrade = vi.fn();
    installHooks({ upgradeRequired: upgrade });
    answers['GET /v2/x'] = () => {
      throw httpError(426, { error: { code: 'CLIENT_UPGRADE_REQUIRED', message: 'update' } });
    };
    await expect(api.api.get('/v2/x')).rejects.toBeInstanceOf(ApiServerError);
    expect(upgrade.mock.calls[0][0].isUpgradeRequired).toBe(true);
  });

  it('network failures stay GatewayError', async () => {
    answers['GET /v2/x'] = () => {
      throw { kind: 'network', message: 'connection refused' };
    };
    const error = await failure<ApiServerError & GatewayError>(api.api.get('/v2/x'));
    expect(error).toBeInstanceOf(GatewayError);
    expect(error.message).toBe('Network error: connection refused');
    expect(error.isNetwork).toBe(true);
  });

  it('structured-clones object bodies', async () => {
    answers['POST /v2/x'] = () => ({ data: null });
    const body = { nested: { a: 1 } };
    await api.api.post('/v2/x', body);
    const sent = (fake.calls[0].args as { body: unknown }).body;
    expect(sent).toEqual(body);
    expect(sent).not.toBe(body);
  });

  it('describeApiError picks texts in order', () => {
    const texts = { forbidden: 'F', generic: 'G', requiresDesktop: 'D' };
    const table: Array<[unknown, string]> = [
      [new ApiServerError(403, 'X', 'server says no'), 'F'],
      [new ApiServerError(400, 'X', 'bad thing'), 'bad thing'],
      [new ApiServerError(400, 'X', '  '), 'G'],
      [new GatewayError({ kind: 'http', status: 403, body: '{"error":{"message":"nope"}}' }), 'F'],
      [new GatewayError({ kind: 'http', status: 500, body: '{"error":{"message":" broken "}}' }), 'broken'],
      [new GatewayError({ kind: 'http', status: 500, body: ' plain ' }), 'plain'],
      [new GatewayError({ kind: 'network', message: 'offline' }), 'offline'],
      [new GatewayError({ kind: 'not_initialized' }), 'G'],
      [{ kind: 'not_initialized' }, 'D'],
      [new Error('x'), 'G'],
    ];
    for (const [error, expected] of table) expect(describeApiError(error, texts)).toBe(expected);
    fake.uninstall();
    expect(describeApiError(new ApiServerError(403, 'X', 'y'), texts)).toBe('D');
  });
});

describe('fetchAllPages', () => {
  const pages = (count: number) => async (cursor: string | null) => {
    const n = cursor === null ? 0 : Number(cursor);
    return { items: [n * 2, n * 2 + 1], pagination: { hasMore: n + 1 < count, nextCursor: n + 1 < count ? String(n + 1) : null } };
  };
  it('gathers every page of a short list', async () => {
    expect(await fetchAllPages(pages(3))).toEqual([0, 1, 2, 3, 4, 5]);
  });
  it('stops at the cap with a warning, or throws when the list must be complete', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const items = await fetchAllPages(pages(25), { maxPages: 10, label: 'spaces' });
    expect(items).toHaveLength(20);
    expect(warn).toHaveBeenCalledWith('[fetchAllPages spaces] hit the 10-page cap at 20 items; list truncated');
    const error = await failure<Error>(fetchAllPages(pages(25), { maxPages: 10, requireComplete: true }));
    expect(error).toBeInstanceOf(ListTruncatedError);
    expect(error.message).toBe('list: hit the 10-page cap at 20 items, so this is NOT the whole list');
    warn.mockRestore();
  });
});

