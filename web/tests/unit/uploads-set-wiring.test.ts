import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { settle } from '../../src/chat/clock';
import { resetAppStateForTests } from '../../src/lib/appState';
import { resetSessionForTests, session } from '../../src/session/session';
import { SetUploadQueue, MANIFEST_DELAY_MS } from '../../src/uploads/setQueue';
import { setUploadDeps } from '../../src/uploads/setUploads';
import { cloudTable, installFakeIpc } from './fakeIpc';
import { withManualClock } from './manualClock';

const clocks = withManualClock();
let fake: ReturnType<typeof installFakeIpc>;
let routes: Record<string, (body: unknown) => unknown>;
let files: Map<number, Map<string, unknown>>;
let pending: Array<(answer: unknown) => void>;

function install() {
  const rids: Record<string, number> = { 'app-state.json': 1, 'set-uploads.json': 2 };
  const file = (a: unknown) => files.get((a as { rid: number }).rid)!;
  fake = installFakeIpc({
    'plugin:store|load': (a) => rids[(a as { path: string }).path],
    'plugin:store|get': (a) => file(a).get((a as { key: string }).key) ?? null,
    'plugin:store|set': (a) => void file(a).set((a as { key: string }).key, (a as { value: unknown }).value),
    'plugin:store|save': () => null,
    gateway_request: cloudTable(routes),
    set_upload_path: () => new Promise((done) => pending.push(done)),
  });
}

const signIn = () => session.set({
  hasToken: true, tokenExpiresAt: new Date(Date.now() + 86_400_000).toISOString(), member: { id: 'hum_1' }, activeOrgId: 'org_1', memberships: [{ id: 'org_1', name: 'Acme' }],
});
const folder = { root: '/home/ada/case', name: 'case', files: [{ relativePath: 'a/one.pdf', size: 10 }, { relativePath: 'two.csv', size: 20 }] };

beforeEach(() => {
  routes = {};
  files = new Map([[1, new Map()], [2, new Map()]]);
  pending = [];
  resetSessionForTests();
  resetAppStateForTests();
  install();
});
afterEach(() => fake.uninstall());

describe('the page set-upload queue', () => {
  it('needs a member and an organisation', async () => {
    const q = new SetUploadQueue(setUploadDeps);
    await expect(q.startFromFolder({ name: 'Case', scope: { type: 'personal' }, folder })).rejects.toThrow('not signed in');
    session.set({ hasToken: true, member: { id: 'hum_1' }, activeOrgId: null });
    await expect(q.startFromFolder({ name: 'Case', scope: { type: 'personal' }, folder })).rejects.toThrow('not signed in');
    expect(fake.named('gateway_request')).toHaveLength(0);
  });

  it('creates the set at the cloud, uploads through the core and keeps unfinished sets in set-uploads.json', async () => {
    signIn();
    const bodies: unknown[] = [];
    routes['POST api /v2/collections'] = (body) => (bodies.push(body), { data: { id: 'col_1', name: 'Case', counts: null } });
    const q = new SetUploadQueue(setUploadDeps);
    await q.startFromFolder({ name: 'Case', scope: { type: 'space', spaceId: 'sp_1' }, folder });
    await settle();
    expect(bodies).toEqual([{ name: 'Case', scope: { type: 'space', spaceId: 'sp_1' } }]);
    expect(fake.named('set_upload_path').map((c) => c.args)).toEqual([
      { collectionId: 'col_1', root: '/home/ada/case', relativePath: 'a/one.pdf', contentType: 'application/pdf' },
      { collectionId: 'col_1', root: '/home/ada/case', relativePath: 'two.csv', contentType: 'text/csv' },
    ]);
    pending[0]({ data: { fileId: 'fil_1', status: 'uploaded', relativePath: 'a/one.pdf' } });
    await settle();
    await clocks.now.advance(MANIFEST_DELAY_MS);
    await settle();
    const stored = files.get(2)!.get('sets') as Array<{ setId: string; items: Array<{ status: string }> }>;
    expect(stored.map((s) => [s.setId, s.items.map((i) => i.status)])).toEqual([['col_1', ['done', 'uploading']]]);
    expect(files.get(1)!.size).toBe(0);

    // The next start brings it back, the interrupted file queued again.
    const after = new SetUploadQueue(setUploadDeps);
    fake.calls.length = 0;
    await after.hydrate();
    await settle();
    expect(after.set('col_1')?.items.map((i) => i.status)).toEqual(['done', 'uploading']);
    expect(fake.named('set_upload_path').map((c) => (c.args as { relativePath: string }).relativePath)).toEqual(['two.csv']);
  });
});
