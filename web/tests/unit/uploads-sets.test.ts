import { describe, expect, it } from 'vitest';
import { settle, type ManualClock } from '../../src/chat/clock';
import { withManualClock } from './manualClock';
import { GatewayError } from '../../src/gateway/errors';
import { SetUploadQueue, classifySetFailure, summarize, type DocumentSet, type SetQueueDeps } from '../../src/uploads/setQueue';

const MiB = 1024 * 1024;
const http = (status: number, code?: string) => new GatewayError({ kind: 'http', status, body: code ? JSON.stringify({ error: { code, message: `${code} happened` } }) : '' });
const ok = (relativePath: string, extra: object = {}) => ({ data: { fileId: `fil_${relativePath}`, status: 'uploaded', relativePath, counts: { total: 1, uploading: 0, extracting: 1, ready: 0, failed: 0, unsupported: 0, duplicates: 0 }, ...extra } });
const file = (size: number, fill = 1) => ({ size, type: '', arrayBuffer: async () => new Uint8Array(Math.min(size, 16)).fill(fill).buffer });

interface Call { path: string; done: (v: unknown) => void; fail: (e: unknown) => void; at: number; sha256?: string }

function harness(clock: ManualClock) {
  const calls: Call[] = [];
  const manifests: DocumentSet[][] = [];
  let stored: unknown = [];
  const deps: SetQueueDeps = {
    identity: () => ({ humanId: 'hum_1', orgId: 'org_1' }),
    refreshSession: async () => undefined,
    createSet: async (body) => ({ id: `col_${body.name}`, name: body.name }),
    uploadPath: (args) => new Promise((done, fail) => calls.push({ path: args.relativePath, done, fail, at: clock.now() })),
    uploadBytes: (_bytes, meta) => new Promise((done, fail) => calls.push({ path: meta.relativePath, done, fail, at: clock.now(), sha256: meta.sha256 })),
    readManifest: async () => stored,
    writeManifest: async (sets) => void manifests.push(sets),
  };
  return { deps, calls, manifests, setStored: (v: unknown) => (stored = v) };
}

const clocks = withManualClock();

const folder = (n: number, size = MiB) => ({ root: '/home/ada/case', name: 'case', files: Array.from({ length: n }, (_, i) => ({ relativePath: `f${i}.pdf`, size })) });
// Hashing finishes outside the microtask queue, so some steps wait on real turns of the event loop.
async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 1));
  expect(check()).toBe(true);
}
const statuses = (q: SetUploadQueue, id: string) => q.set(id)!.items.map((i) => i.status);

describe('document set queue', () => {
  it('runs four uploads at once and starts the next as one ends', async () => {
    const h = harness(clocks.now);
    const q = new SetUploadQueue(h.deps);
    await q.startFromFolder({ name: 'Case', scope: { type: 'personal' }, folder: folder(6) });
    await settle();
    expect(h.calls.map((c) => c.path)).toEqual(['f0.pdf', 'f1.pdf', 'f2.pdf', 'f3.pdf']);
    h.calls[1].done(ok('f1.pdf'));
    await settle();
    expect(h.calls.map((c) => c.path)).toEqual(['f0.pdf', 'f1.pdf', 'f2.pdf', 'f3.pdf', 'f4.pdf']);
    expect(statuses(q, 'col_Case')).toEqual(['uploading', 'done', 'uploading', 'uploading', 'uploading', 'queued']);
    expect(q.set('col_Case')!.counts?.extracting).toBe(1);
  });

  it('five items of 100 MiB: the first runs alone and the others follow one at a time', async () => {
    const h = harness(clocks.now);
    const q = new SetUploadQueue(h.deps);
    await q.startFromFolder({ name: 'Big', scope: { type: 'org' }, folder: folder(5, 100 * MiB) });
    for (let i = 0; i < 5; i++) {
      await settle();
      expect(h.calls.length).toBe(i + 1);
      h.calls[i].done(ok(`f${i}.pdf`));
    }
    await settle();
    expect(summarize(q.set('col_Big')!)).toEqual({ total: 5, sent: 5, failed: 0, remaining: 0, finished: true });
  });

  it('503 three times and then success ends "done" after waits of 1, 3 and 9 seconds', async () => {
    const h = harness(clocks.now);
    const q = new SetUploadQueue(h.deps);
    await q.startFromFolder({ name: 'Retry', scope: { type: 'personal' }, folder: folder(1) });
    const start = clocks.now.now();
    for (const wait of [1_000, 3_000, 9_000]) {
      await settle();
      h.calls[h.calls.length - 1].fail(http(503));
      await settle();
      await clocks.now.advance(wait - 1);
      expect(h.calls.length).toBe([1_000, 3_000, 9_000].indexOf(wait) + 1);
      await clocks.now.advance(1);
    }
    await settle();
    expect(h.calls.map((c) => c.at - start)).toEqual([0, 1_000, 4_000, 13_000]);
    h.calls[3].done(ok('f0.pdf'));
    await settle();
    expect(statuses(q, 'col_Retry')).toEqual(['done']);
  });

  it('a fourth retryable failure marks the item failed with its code', async () => {
    const h = harness(clocks.now);
    const q = new SetUploadQueue(h.deps);
    await q.startFromFolder({ name: 'R', scope: { type: 'personal' }, folder: folder(1) });
    for (let i = 0; i < 4; i++) {
      await settle();
      h.calls[i].fail(http(429, 'RATE_LIMITED'));
      await settle();
      await clocks.now.advance(10_000);
    }
    expect(q.set('col_R')!.items[0]).toMatchObject({ status: 'failed', code: 'RATE_LIMITED' });
    expect(h.calls.length).toBe(4);
  });

  it('404 stops the set, the item stays queued, and nothing else starts until a retry', async () => {
    const h = harness(clocks.now);
    const q = new SetUploadQueue(h.deps);
    await q.startFromFolder({ name: 'Gone', scope: { type: 'personal' }, folder: folder(6) });
    await settle();
    h.calls[0].fail(http(404, 'NOT_FOUND'));
    await settle();
    const set = q.set('col_Gone')!;
    expect(set.stopped).toEqual({ code: 'NOT_FOUND', message: 'NOT_FOUND happened' });
    expect(set.items[0].status).toBe('queued');
    h.calls[1].done(ok('f1.pdf'));
    await settle();
    expect(h.calls.length).toBe(4);
    q.retryFailed('col_Gone');
    await settle();
    expect(h.calls.map((c) => c.path).slice(4)).toEqual(['f0.pdf', 'f4.pdf']);
  });

  it.each([
    [{ kind: 'network', message: 'down' }, { kind: 'retry', code: 'network' }],
    [http(500), { kind: 'retry', code: 'INTERNAL_ERROR' }],
    [http(409, 'collection_changed'), { kind: 'retry', code: 'collection_changed' }],
    [http(400, 'upload_failed'), { kind: 'retry', code: 'upload_failed' }],
    [http(401, 'UNAUTHORIZED'), { kind: 'stop', code: 'UNAUTHORIZED' }],
    [http(403, 'FORBIDDEN'), { kind: 'stop', code: 'FORBIDDEN' }],
    [http(413, 'collection_too_large'), { kind: 'stop', code: 'collection_too_large' }],
    [http(422, 'collection_full'), { kind: 'stop', code: 'collection_full' }],
    [http(415, 'unsupported_type'), { kind: 'skip', code: 'unsupported_type' }],
    [{ kind: 'invalid_argument', message: 'the file is no longer held' }, { kind: 'skip', code: 'unreadable' }],
    [new Error('unexpected upload answer'), { kind: 'retry', code: 'unknown' }],
  ])('failure %o is %o', (error, expected) => {
    expect(classifySetFailure(error)).toMatchObject(expected);
  });

  it('dropped files upload their bytes with the SHA-256, and a duplicate is marked as such', async () => {
    const h = harness(clocks.now);
    const q = new SetUploadQueue(h.deps);
    await q.startFromDrop({ name: 'Drop', scope: { type: 'personal' }, files: [{ relativePath: 'a.txt', file: file(3) }, { relativePath: 'b.txt', file: file(3) }] });
    await until(() => h.calls.length === 2);
    expect(h.calls[0].sha256).toMatch(/^[0-9a-f]{64}$/);
    expect(q.set('col_Drop')!.items.map((i) => i.contentType)).toEqual(['text/plain', 'text/plain']);
    const call = (p: string) => h.calls.find((c) => c.path === p)!;
    call('a.txt').done(ok('a.txt'));
    call('b.txt').done(ok('b.txt', { duplicateOf: 'fil_a.txt' }));
    await settle();
    expect(statuses(q, 'col_Drop')).toEqual(['done', 'duplicate']);
  });

  it('after a restart a dropped set needs its files; the same files resume it and one of another size stays missing', async () => {
    const first = harness(clocks.now);
    const q1 = new SetUploadQueue(first.deps);
    await q1.startFromDrop({ name: 'Drop', scope: { type: 'personal' }, files: [{ relativePath: 'a.txt', file: file(10) }, { relativePath: 'b.txt', file: file(20) }, { relativePath: 'c.txt', file: file(30) }] });
    await until(() => first.calls.length === 3);
    first.calls.find((c) => c.path === 'a.txt')!.done(ok('a.txt'));
    await settle();
    await clocks.now.advance(400);
    const manifest = first.manifests.at(-1)!;
    expect(manifest.map((s) => s.setId)).toEqual(['col_Drop']);

    const second = harness(clocks.now);
    second.setStored(JSON.parse(JSON.stringify(manifest)));
    const q2 = new SetUploadQueue(second.deps);
    await q2.hydrate();
    await settle();
    const restored = q2.set('col_Drop')!;
    expect(restored.needsFiles).toBe(true);
    expect(restored.items.map((i) => i.status)).toEqual(['done', 'queued', 'queued']);
    expect(second.calls.length).toBe(0);
    expect(q2.resume('col_Drop', [{ relativePath: 'b.txt', file: file(20) }, { relativePath: 'c.txt', file: file(31) }])).toEqual({ matched: 1, missing: 1 });
    await until(() => second.calls.length === 1);
    expect(q2.set('col_Drop')!.needsFiles).toBe(false);
    expect(second.calls.map((c) => c.path)).toEqual(['b.txt']);
  });

  it('the manifest is written 400 ms after the last change and leaves out finished and stopped sets', async () => {
    const h = harness(clocks.now);
    const q = new SetUploadQueue(h.deps);
    await q.startFromFolder({ name: 'A', scope: { type: 'personal' }, folder: folder(1) });
    await q.startFromFolder({ name: 'B', scope: { type: 'personal' }, folder: folder(1) });
    await settle();
    await clocks.now.advance(399);
    expect(h.manifests.length).toBe(0);
    await clocks.now.advance(1);
    expect(h.manifests.at(-1)!.map((s) => s.setId)).toEqual(['col_A', 'col_B']);
    h.calls[0].done(ok('f0.pdf'));
    h.calls[1].fail(http(403, 'FORBIDDEN'));
    await settle();
    await clocks.now.advance(400);
    expect(h.manifests.at(-1)).toEqual([]);
  });

  it('cancelling while an upload runs changes nothing when it ends', async () => {
    const h = harness(clocks.now);
    const q = new SetUploadQueue(h.deps);
    await q.startFromFolder({ name: 'C', scope: { type: 'personal' }, folder: folder(2) });
    await settle();
    q.cancel('col_C');
    h.calls[0].done(ok('f0.pdf'));
    await settle();
    expect(q.sets).toEqual([]);
  });

  it('starting without a signed-in member fails with "not signed in"', async () => {
    const h = harness(clocks.now);
    const q = new SetUploadQueue({ ...h.deps, identity: () => null });
    await expect(q.startFromFolder({ name: 'X', scope: { type: 'personal' }, folder: folder(1) })).rejects.toThrow('not signed in');
  });
});
