import { describe, expect, it } from 'vitest';
import { settle } from '../../src/chat/clock';
import { ExtractionQueue } from '../../src/masking/extraction';
import { LeaseSet, maskRound, sendsWithoutReview, type HeldDocument } from '../../src/masking/round';
import { isMaskableDocument, maskedName, type MaskResult, type MaskingCommands } from '../../src/masking/commands';

function deferredExtract() {
  const calls: Array<{ file: Blob; done: (t: string) => void; fail: (e: unknown) => void }> = [];
  const extract = (file: Blob) => new Promise<string>((done, fail) => calls.push({ file, done, fail }));
  return { calls, extract };
}

describe('extraction queue', () => {
  it('six documents: four start, the fifth when the first ends, the sixth when the next ends', async () => {
    const x = deferredExtract();
    const q = new ExtractionQueue(x.extract);
    const files = Array.from({ length: 6 }, (_, i) => new Blob([`doc ${i}`]));
    const texts = files.map((f) => q.text(f));
    await settle();
    expect(x.calls.map((c) => files.indexOf(c.file as Blob))).toEqual([0, 1, 2, 3]);
    x.calls[0].done('zero');
    await settle();
    expect(x.calls.map((c) => files.indexOf(c.file as Blob))).toEqual([0, 1, 2, 3, 4]);
    x.calls[2].fail(new Error('broken'));
    await settle();
    expect(x.calls.length).toBe(6);
    await expect(texts[0]).resolves.toBe('zero');
    await expect(texts[2]).rejects.toThrow('broken');
  });

  it('the same file asked twice is extracted once; a failed one is tried again later', async () => {
    const x = deferredExtract();
    const q = new ExtractionQueue(x.extract);
    const f = new Blob(['x']);
    const a = q.text(f);
    const b = q.text(f);
    expect(a).toBe(b);
    await settle();
    expect(x.calls.length).toBe(1);
    x.calls[0].fail(new Error('child crashed'));
    await expect(a).rejects.toThrow();
    await settle();
    const c = q.text(f);
    await settle();
    expect(x.calls.length).toBe(2);
    x.calls[1].done('text');
    await expect(c).resolves.toBe('text');
  });
});

describe('maskable documents and names', () => {
  it.each([
    [{ name: 'scan.PDF' }, true],
    [{ name: 'x', type: 'application/pdf' }, true],
    [{ name: 'notes', type: 'text/markdown' }, true],
    [{ name: 'memo.rtf' }, true],
    [{ name: 'a.docx' }, true],
    [{ name: 'b.xlsx' }, true],
    [{ name: 'c.doc' }, false],
    [{ name: 'photo.png', type: 'image/png' }, false],
  ])('%j maskable: %s', (file, yes) => expect(isMaskableDocument(file)).toBe(yes));

  it.each([['contract.v2.final.pdf', 'contract.v2.final-masked.txt'], ['README', 'README-masked.txt'], ['.env', '.env-masked.txt']])('%s → %s', (a, b) => expect(maskedName(a)).toBe(b));
});

function fakeCore() {
  const log: string[] = [];
  const released: string[] = [];
  let n = 0;
  const result = (text: string, vaultId: string, extra: Partial<MaskResult> = {}): MaskResult => ({
    text: text.replace(/Şule Öztürk/g, '[KISI_1]').replace(/\d{11}/g, '[TCKN_1]'), receipt: { r: n }, vaultId, leaseId: `lease_${++n}`, clean: true,
    masked: /Şule|\d{11}/.test(text) ? [{ placeholder: '[KISI_1]', kind: 'person', original: 'Şule Öztürk', start: 0, end: 14 }] : [], candidates: [], ...extra,
  });
  const core: MaskingCommands = {
    maskText: async (text, o) => (log.push(`mask_text vault=${o.vaultId ?? '-'} unmasked=${o.unmaskedAttachments}`), result(text, o.vaultId ?? 'vault_1')),
    extractDocument: async () => '',
    maskExtracted: async (text, o) => {
      log.push(`mask_extracted vault=${o.vaultId}`);
      if (text === 'FAIL') throw 'masking refused';
      return result(text, o.vaultId!);
    },
    releaseLease: async (v, l) => void released.push(`${v}/${l}`),
    unmaskText: async (_v, text) => ({ text, unresolved: 0, restored: 0 }),
  };
  return { core, log, released };
}

const doc = (id: string, name: string, text: string, early = false): HeldDocument => ({ id, early, file: new File([text], name, { type: name.endsWith('.pdf') ? 'application/pdf' : '' }) });
const extraction = () => new ExtractionQueue(async (f) => (f as File).text());

describe('masking round', () => {
  it('masks the text, each document into the same vault, then the text again with the unmasked count', async () => {
    const { core, log } = fakeCore();
    const leases = new LeaseSet(core);
    const progress: string[] = [];
    const out = await maskRound(core, extraction(), leases, {
      text: 'Send Şule Öztürk the files',
      documents: [doc('a', 'id.card.pdf', 'Şule Öztürk 10000000146'), doc('b', 'photo.png', 'png'), doc('c', 'early.txt', 'x', true), doc('d', 'bad.txt', 'FAIL')],
      attachments: 4,
      onProgress: (p) => progress.push(`${p.done}/${p.total}`),
    }, () => true);
    if (out.cancelled) throw new Error('cancelled');
    expect(log).toEqual(['mask_text vault=- unmasked=4', 'mask_extracted vault=vault_1', 'mask_extracted vault=vault_1', 'mask_text vault=vault_1 unmasked=3']);
    expect(progress).toEqual(['0/2', '1/2', '2/2']);
    expect([...out.replaced.keys()]).toEqual(['a']);
    const masked = out.replaced.get('a')!;
    expect(masked.name).toBe('id.card-masked.txt');
    expect(masked.type).toBe('text/plain');
    expect(await masked.text()).toBe('[KISI_1] [TCKN_1]');
    expect(out).toMatchObject({ masked: 1, unmasked: 3 });
    // The review names each masked document and how much of it was replaced.
    expect(out.documents).toEqual([{ name: 'id.card.pdf', maskedName: 'id.card-masked.txt', replaced: 1 }]);
    expect(leases.size).toBe(3);
  });

  it('a clean text with nothing found and no files sends without the review', async () => {
    const { core } = fakeCore();
    const out = await maskRound(core, extraction(), new LeaseSet(core), { text: 'Hello there', documents: [], attachments: 0 }, () => true);
    expect(!out.cancelled && sendsWithoutReview(out)).toBe(true);
    const named = await maskRound(core, extraction(), new LeaseSet(core), { text: 'Hello Şule Öztürk', documents: [], attachments: 0 }, () => true);
    expect(!named.cancelled && sendsWithoutReview(named)).toBe(false);
  });

  it('a newer round cancels this one, and releasing its leases happens exactly once', async () => {
    const { core, released } = fakeCore();
    const leases = new LeaseSet(core);
    let current = true;
    const slow = new ExtractionQueue(async (f) => {
      current = false; // the member edits the draft while the document is being read
      return (f as File).text();
    });
    const out = await maskRound(core, slow, leases, { text: 'Şule Öztürk', documents: [doc('a', 'a.pdf', 'Şule Öztürk')], attachments: 1 }, () => current);
    expect(out).toEqual({ cancelled: true });
    leases.releaseAll();
    leases.releaseAll();
    await settle();
    expect(released).toEqual(['vault_1/lease_1']);
  });

  it('the lease the sent turn consumed is not released', async () => {
    const { core, released } = fakeCore();
    const leases = new LeaseSet(core);
    const out = await maskRound(core, extraction(), leases, { text: 'Şule Öztürk', documents: [doc('a', 'a.pdf', 'Şule Öztürk')], attachments: 1 }, () => true);
    if (out.cancelled) throw new Error('cancelled');
    leases.handOver(out.result);
    leases.releaseAll();
    await settle();
    expect(released).toEqual(['vault_1/lease_1', 'vault_1/lease_2']);
  });
});
