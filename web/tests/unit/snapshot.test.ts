import { beforeEach, describe, expect, it } from 'vitest';
import { QueryClient } from '@tanstack/react-query';
import { readableProfile, seedFromSnapshots, SNAPSHOT_KEYS, usableContent } from '../../src/session/snapshot';
import { resetSessionForTests, session } from '../../src/session/session';
import { resetAppStateForTests } from '../../src/lib/appState';
import { installFakeIpc, storeTable } from './fakeIpc';

const content = (over: Record<string, unknown> = {}) => ({
  v: 4, humanId: 'm1', orgId: 'o1', spaces: [{ id: 's1', orgId: 'o1' }], spacesUnread: { s1: 2 }, inboxCounts: { actionRequired: 1 },
  conversations: [{ id: 'c1' }], ...over,
});

describe('content snapshot', () => {
  it.each([
    ['a matching snapshot', content(), true],
    ['another organisation', content({ orgId: 'o2' }), false],
    ['another member', content({ humanId: 'm2' }), false],
    ['an old version', content({ v: 3 }), false],
    ['a space of another organisation inside', content({ spaces: [{ id: 's1', orgId: 'o2' }] }), false],
    ['a missing list', content({ conversations: undefined }), false],
    ['missing counts', content({ inboxCounts: null }), false],
    ['not an object', 'x', false],
  ])('%s', (_name, value, usable) => expect(usableContent(value, 'm1', 'o1') !== null).toBe(usable));

  it('a profile needs a member id, a session and an organisation list', () => {
    expect(readableProfile({ me: { member: { id: 'm1' }, session: {} }, orgs: [] })).not.toBeNull();
    expect(readableProfile({ me: { member: {}, session: {} }, orgs: [] })).toBeNull();
    expect(readableProfile({ me: { member: { id: 'm1' } }, orgs: [] })).toBeNull();
    expect(readableProfile({ me: { member: { id: 'm1' }, session: {} } })).toBeNull();
  });
});

describe('seeding', () => {
  let data: Map<string, unknown>;
  beforeEach(() => {
    data = new Map();
    resetSessionForTests();
    resetAppStateForTests();
    installFakeIpc(storeTable(data));
  });

  it('seeds the session and the cache as stale; a foreign content snapshot is left out', async () => {
    data.set('auth.profileSnapshot', { me: { member: { id: 'm1' }, session: { activeOrgId: 'o1' } }, orgs: [{ id: 'o1', name: 'Acme' }] });
    data.set('shell.contentSnapshot', content({ orgId: 'o2' }));
    const client = new QueryClient();
    expect(await seedFromSnapshots(client)).toBe(true);
    expect(session.get()).toMatchObject({ member: { id: 'm1' }, activeOrgId: 'o1' });
    expect(client.getQueryState(['members', 'me'])?.dataUpdatedAt).toBe(0);
    expect(client.getQueryData(SNAPSHOT_KEYS.spaces)).toBeUndefined();

    data.set('shell.contentSnapshot', content());
    await seedFromSnapshots(client);
    expect(client.getQueryData(SNAPSHOT_KEYS.conversations)).toEqual({ items: [{ id: 'c1' }], pagination: { nextCursor: null, hasMore: false } });
    expect(client.getQueryState(SNAPSHOT_KEYS.spaces)?.dataUpdatedAt).toBe(0);
  });

  it('answers false without a profile snapshot', async () => {
    expect(await seedFromSnapshots(new QueryClient())).toBe(false);
    expect(session.get().member).toBeNull();
  });
});
