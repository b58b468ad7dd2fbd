import { describe, expect, it } from 'vitest';
import { settle } from '../../src/chat/clock';
import { withManualClock } from './manualClock';
import { AttachmentDeletes, AttachmentSession, cleanPending, type AttachmentDeps, type PendingDelete, type ServerAttachment } from '../../src/uploads/attachments';

const MiB = 1024 * 1024;

const clocks = withManualClock();

interface Up { filename: string; size: number; done: (a?: Partial<ServerAttachment>) => void; fail: (e: unknown) => void }

function harness(mode: 'off' | 'required' | null = 'off') {
  const uploads: Up[] = [];
  const removed: string[] = [];
  const refetched: string[] = [];
  const reports: Array<{ message: string; tags: Record<string, string> }> = [];
  let pending: PendingDelete[] = [];
  let removeAnswer: (id: string) => Promise<void> = async () => undefined;
  let currentMode = mode;
  const deps: AttachmentDeps = {
    upload: (bytes, meta) => new Promise((resolve, reject) => uploads.push({
      filename: meta.filename, size: bytes.byteLength,
      done: (a = {}) => resolve({ id: `att_${meta.filename}`, filename: meta.filename, contentType: meta.contentType, sizeBytes: bytes.byteLength, ...a }),
      fail: reject,
    })),
    remove: async (id) => {
      removed.push(id);
      return removeAnswer(id);
    },
    readPending: async () => pending,
    writePending: async (l) => void (pending = l),
    maskingMode: () => currentMode,
    report: (message, tags) => void reports.push({ message, tags }),
    refetchFiles: (conversationId) => void refetched.push(conversationId),
  };
  const deletes = new AttachmentDeletes(deps);
  const session = new AttachmentSession(deps, deletes);
  session.setConversationId('conv_1');
  session.setOwner({ humanId: 'hum_1', orgId: 'org_1' });
  return {
    session, uploads, removed, refetched, reports, deletes,
    pending: () => pending,
    setRemove: (f: (id: string) => Promise<void>) => (removeAnswer = f),
    setMode: (m: 'off' | 'required' | null) => (currentMode = m),
  };
}

// File sizes are what the gate counts; the bytes themselves stay small.
function file(name: string, size = 10): File {
  const f = new File(['x'.repeat(Math.min(size, 64))], name, { type: 'application/pdf' });
  Object.defineProperty(f, 'size', { value: size });
  return f;
}

const statuses = (s: AttachmentSession) => s.files.map((f) => f.status);

describe('early uploads', () => {
  it.each([
    ['off', 1],
    ['required', 0],
    [null, 0],
  ] as const)('with the masking mode %s, %i upload starts 2,000 ms after attaching', async (mode, started) => {
    const h = harness(mode);
    h.session.addPlanned([file('a.pdf')]);
    h.session.scheduleUploads();
    await clocks.now.advance(1_999);
    expect(h.uploads.length).toBe(0);
    await clocks.now.advance(1);
    expect(h.uploads.length).toBe(started);
    expect(h.session.isEarly(h.session.files[0].id)).toBe(started === 1);
  });

  it('with masking on, the files upload at send, after masking replaced them', async () => {
    const h = harness('required');
    const [id] = h.session.addPlanned([file('contract.pdf')]);
    h.session.scheduleUploads();
    await clocks.now.advance(5_000);
    expect(h.session.replaceHeld(id, new File(['[KISI_1]'], 'contract-masked.txt', { type: 'text/plain' }))).toBe(true);
    const sending = h.session.uploadHeld();
    await settle();
    expect(h.uploads.map((u) => u.filename)).toEqual(['contract-masked.txt']);
    h.uploads[0].done();
    const out = await sending;
    expect(out).toMatchObject({ failed: 0, metadata: [{ id: 'att_contract-masked.txt' }] });
  });
});

describe('the conversation\'s files list', () => {
  it('is read again when an upload lands, not while it runs nor when it fails', async () => {
    const h = harness();
    h.session.addPlanned([file('a.pdf'), file('b.pdf')]);
    h.session.scheduleUploads();
    await clocks.now.advance(2_000);
    expect(h.uploads.map((u) => u.filename)).toEqual(['a.pdf', 'b.pdf']);
    expect(h.refetched).toEqual([]);
    h.uploads[1].fail({ kind: 'http', status: 415, body: '' });
    await settle();
    expect(h.refetched).toEqual([]);
    h.uploads[0].done();
    await settle();
    expect(statuses(h.session)).toEqual(['uploaded', 'error']);
    expect(h.refetched).toEqual(['conv_1']);
  });
});

describe('the upload gate', () => {
  it('runs at most 8 uploads at once', async () => {
    const h = harness();
    h.session.addPlanned(Array.from({ length: 10 }, (_, i) => file(`f${i}.pdf`)));
    const sending = h.session.uploadHeld();
    await settle();
    expect(h.uploads.length).toBe(8);
    h.uploads[3].done();
    await settle();
    expect(h.uploads.length).toBe(9);
    for (const u of h.uploads) u.done();
    await settle();
    h.uploads[9].done();
    expect((await sending).metadata.map((m) => m.filename)).toEqual(Array.from({ length: 10 }, (_, i) => `f${i}.pdf`));
  });

  it('keeps at most 96 MiB in flight, and a single larger file runs alone', async () => {
    const h = harness();
    h.session.addPlanned([file('a.pdf', 60 * MiB), file('b.pdf', 60 * MiB), file('huge.pdf', 200 * MiB), file('c.pdf', MiB)]);
    const sending = h.session.uploadHeld();
    const names = () => h.uploads.map((u) => u.filename);
    const finish = (name: string) => h.uploads.find((u) => u.filename === name)!.done();
    await settle();
    expect(names()).toEqual(['a.pdf', 'c.pdf']); // 60 + 60 MiB would pass the budget; 60 + 1 does not
    finish('a.pdf');
    await settle();
    expect(names()).toEqual(['a.pdf', 'c.pdf', 'b.pdf']);
    finish('b.pdf');
    await settle();
    expect(names()).toEqual(['a.pdf', 'c.pdf', 'b.pdf']); // the 200 MiB file waits until nothing runs
    finish('c.pdf');
    await settle();
    expect(names()).toEqual(['a.pdf', 'c.pdf', 'b.pdf', 'huge.pdf']);
    finish('huge.pdf');
    expect((await sending).failed).toBe(0);
  });
});

describe('failures and retries', () => {
  it('a network failure is retried after 500 ms, then after 2,000 ms, and then reported', async () => {
    const h = harness();
    h.session.addPlanned([file('a.pdf')]);
    const sending = h.session.uploadHeld();
    for (const waitMs of [500, 2_000]) {
      await settle();
      h.uploads.at(-1)!.fail({ kind: 'network', message: 'connection reset' });
      await settle();
      await clocks.now.advance(waitMs - 1);
      expect(statuses(h.session)).toEqual(['uploading']);
      await clocks.now.advance(1);
    }
    await settle();
    h.uploads.at(-1)!.fail({ kind: 'network', message: 'connection reset' });
    await settle();
    // uploadHeld tries a file that was already in flight and failed once more
    h.uploads.at(-1)?.fail({ kind: 'network', message: 'still down' });
    await clocks.now.advance(3_000);
    h.uploads.at(-1)?.fail({ kind: 'network', message: 'still down' });
    await clocks.now.advance(3_000);
    h.uploads.at(-1)?.fail({ kind: 'network', message: 'still down' });
    await clocks.now.advance(3_000);
    const out = await sending;
    expect(out).toMatchObject({ failed: 1, metadata: [], reason: 'network' });
    expect(statuses(h.session)).toEqual(['error']);
    expect(h.reports[0]).toMatchObject({ message: 'chat_upload_failed', tags: { upload_reason: 'network', upload_error_kind: 'network', ipc_mode: 'raw' } });
  });

  it.each([
    [{ kind: 'http', status: 413, body: '' }, 'too_large'],
    [{ kind: 'http', status: 401, body: '' }, 'signed_out'],
    [{ kind: 'http', status: 415, body: '' }, 'refused'],
  ])('%o is not retried and marks the file %s', async (error, reason) => {
    const h = harness();
    h.session.addPlanned([file('a.pdf')]);
    h.session.scheduleUploads();
    await clocks.now.advance(2_000);
    h.uploads[0].fail(error);
    await settle();
    expect(h.session.files[0]).toMatchObject({ status: 'error', errorReason: reason });
    expect(h.uploads.length).toBe(1);
    expect(h.reports[0].tags.upload_status).toBe(String((error as { status: number }).status));
  });
});

describe('discarding and deleting', () => {
  it('a file discarded while it uploads is deleted on the server once the upload finishes', async () => {
    const h = harness();
    const [id] = h.session.addPlanned([file('a.pdf')]);
    h.session.scheduleUploads();
    await clocks.now.advance(2_000);
    h.session.discardFile(id);
    expect(h.session.files).toEqual([]);
    expect(h.removed).toEqual([]);
    h.uploads[0].done();
    await settle();
    expect(h.removed).toEqual(['att_a.pdf']);
    expect(h.pending()).toEqual([]);
  });

  it('an uploaded, unsent file is deleted at once; a failed delete is tried again after 2,000 ms and stays pending until it works', async () => {
    const h = harness();
    const [id] = h.session.addPlanned([file('a.pdf')]);
    h.session.scheduleUploads();
    await clocks.now.advance(2_000);
    h.uploads[0].done();
    await settle();
    let calls = 0;
    h.setRemove(async () => {
      if (++calls === 1) throw { kind: 'network', message: 'down' };
    });
    h.session.discardFile(id);
    await settle();
    expect(h.pending().map((p) => p.attachmentId)).toEqual(['att_a.pdf']);
    await clocks.now.advance(2_000);
    expect(h.removed).toEqual(['att_a.pdf', 'att_a.pdf']);
    expect(h.pending()).toEqual([]);
  });

  it('a 404 on delete counts as done; a sent file is only removed from the composer', async () => {
    const h = harness();
    const [a, b] = h.session.addPlanned([file('a.pdf'), file('b.pdf')]);
    const sending = h.session.uploadHeld();
    await settle();
    h.uploads.forEach((u) => u.done());
    await sending;
    h.session.discardFile(a);
    expect(h.removed).toEqual([]);
    h.session.releaseSent();
    expect(h.session.files).toEqual([]);
    h.setRemove(async () => {
      throw { kind: 'http', status: 404, body: '' };
    });
    expect(await h.deletes.delete('att_gone', 'conv_1', { humanId: 'hum_1', orgId: 'org_1' })).toBe(true);
    expect(h.pending()).toEqual([]);
    void b;
  });

  it('retiring queues deletions of uploaded, unsent files; the next start flushes them', async () => {
    const h = harness();
    h.session.addPlanned([file('a.pdf')]);
    h.session.scheduleUploads();
    await clocks.now.advance(2_000);
    h.uploads[0].done();
    await settle();
    h.session.retireSession();
    await settle();
    expect(h.removed).toEqual([]);
    expect(h.pending().map((p) => p.attachmentId)).toEqual(['att_a.pdf']);
    await h.deletes.flush({ humanId: 'hum_1', orgId: 'org_1' });
    expect(h.removed).toEqual(['att_a.pdf']);
    expect(h.pending()).toEqual([]);
  });

  it('a held file cannot be replaced while it uploads; restoring puts the original back', async () => {
    const h = harness();
    const [id] = h.session.addPlanned([file('a.pdf')]);
    h.session.scheduleUploads();
    await clocks.now.advance(2_000);
    expect(h.session.replaceHeld(id, new File(['m'], 'a-masked.txt'))).toBe(false);
    h.uploads[0].fail({ kind: 'http', status: 415, body: '' });
    await settle();
    expect(h.session.replaceHeld(id, new File(['m'], 'a-masked.txt'))).toBe(true);
    expect(h.session.files[0].filename).toBe('a-masked.txt');
    h.session.restoreMaskedFiles();
    expect(h.session.files[0]).toMatchObject({ filename: 'a.pdf', status: 'held' });
    expect(h.session.heldFile(id)!.name).toBe('a.pdf');
  });
});

describe('the pending deletion list', () => {
  const now = 1_700_000_000_000;
  const entry = (id: string, age: number, extra: object = {}) => ({ attachmentId: id, conversationId: 'c', humanId: 'h', orgId: 'o', queuedAt: now - age, ...extra });
  it('drops entries older than 30 days and incomplete ones, and keeps the last 500', () => {
    expect(cleanPending([entry('a', 2_592_000_001), entry('b', 2_592_000_000), entry('c', 0, { orgId: '' }), entry('d', 0, { queuedAt: 'x' }), { attachmentId: 'e' }], now).map((e) => e.attachmentId)).toEqual(['b']);
    const many = Array.from({ length: 520 }, (_, i) => entry(`x${i}`, 0));
    const kept = cleanPending(many, now);
    expect(kept.length).toBe(500);
    expect(kept[0].attachmentId).toBe('x20');
    expect(cleanPending('nonsense', now)).toEqual([]);
  });
});
