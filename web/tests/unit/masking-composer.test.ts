import { describe, expect, it } from 'vitest';
import { settle } from '../../src/chat/clock';
import { ComposerMasking, prepareUnmasked } from '../../src/masking/composerMasking';
import { ExtractionQueue } from '../../src/masking/extraction';
import type { MaskResult, MaskingCommands } from '../../src/masking/commands';
import { AttachmentDeletes, AttachmentSession, type AttachmentDeps } from '../../src/uploads/attachments';
import { reviewSubtitle, reviewSummary, sendLabel, splitPlaceholders } from '../../src/masking/review';

function setup(options: { failMask?: boolean } = {}) {
  const uploaded: string[] = [];
  const released: string[] = [];
  const maskCalls: Array<{ text: string; promote?: unknown; vaultId?: string }> = [];
  let lease = 0;
  const result = (text: string, vaultId = 'vault_1', promote: Array<{ start: number; end: number }> = []): MaskResult => {
    const masked = /Şule Öztürk/.test(text) ? [{ placeholder: '[KISI_1]', kind: 'person', original: 'Şule Öztürk', start: 0, end: 14 }] : [];
    return {
      text: text.replace('Şule Öztürk', '[KISI_1]').replace(/Ayşe/, promote.length ? '[KISI_2]' : 'Ayşe'), receipt: { vaultId, lease }, vaultId, leaseId: `lease_${++lease}`, clean: true, masked,
      candidates: /Ayşe/.test(text) && !promote.length ? [{ kind: 'person', text: 'Ayşe', reason: 'a first name alone', start: 30, end: 35, detector: 'person_names' }] : [],
    };
  };
  const core: MaskingCommands = {
    maskText: async (text, o) => {
      maskCalls.push({ text, promote: o.promote, vaultId: o.vaultId });
      if (options.failMask) throw 'the masking child stopped';
      return result(text, o.vaultId, o.promote as Array<{ start: number; end: number }>);
    },
    extractDocument: async () => '',
    maskExtracted: async (text, o) => result(text, o.vaultId),
    releaseLease: async (v, l) => void released.push(`${v}/${l}`),
    unmaskText: async (_v, text) => ({ text, unresolved: 0, restored: 0 }),
  };
  const deps: AttachmentDeps = {
    upload: async (bytes, meta) => (uploaded.push(`${meta.filename}:${new TextDecoder().decode(bytes)}`), { id: `att_${uploaded.length}`, filename: meta.filename, contentType: meta.contentType, sizeBytes: bytes.byteLength }),
    remove: async () => undefined, readPending: async () => [], writePending: async () => undefined, maskingMode: () => 'required', report: () => undefined,
  };
  const session = new AttachmentSession(deps, new AttachmentDeletes(deps));
  session.setConversationId('conv_1');
  const masking = new ComposerMasking(session, core, new ExtractionQueue(async (f) => (f as File).text()));
  return { session, masking, uploaded, released, maskCalls };
}

describe('the composer send with masking', () => {
  it('a clean text with nothing found and no files goes without the review', async () => {
    const t = setup();
    const out = await t.masking.prepare('Good morning team');
    expect(out).toEqual({ kind: 'send', outgoing: { wireText: 'Good morning team', maskingReceipt: { vaultId: 'vault_1', lease: 0 }, vaultId: 'vault_1', attachments: [] } });
    expect(t.masking.review.get().review).toBeNull();
    expect(t.released).toEqual([]);
  });

  it('a document with a name opens the review; sending uploads only its masked text and releases the unused lease', async () => {
    const t = setup();
    t.session.addPlanned([new File(['Şule Öztürk 10000000146'], 'kimlik.pdf', { type: 'application/pdf' })]);
    expect(await t.masking.prepare('Please check Şule Öztürk')).toEqual({ kind: 'review' });
    const r = t.masking.review.get().review!;
    expect(r).toMatchObject({ maskedDocuments: 1, unmaskedFiles: 0 });
    expect(r.result.text).toBe('Please check [KISI_1]');
    const sent = await t.masking.sendReviewed();
    expect(sent).toMatchObject({ kind: 'send', outgoing: { wireText: 'Please check [KISI_1]', attachments: [{ filename: 'kimlik-masked.txt' }] } });
    expect(t.uploaded).toEqual(['kimlik-masked.txt:[KISI_1] 10000000146']);
    // three leases were taken (text, document, text again); the sent one is the turn's
    await settle();
    expect(t.released).toEqual(['vault_1/lease_1', 'vault_1/lease_2']);
  });

  it('promoting a candidate masks again in the same vault with the growing list', async () => {
    const t = setup();
    await t.masking.prepare('Şule Öztürk will call back to Ayşe');
    const before = t.masking.review.get().review!;
    expect(before.result.candidates.map((c) => c.text)).toEqual(['Ayşe']);
    await t.masking.promote(before.result.candidates[0]);
    const after = t.masking.review.get().review!;
    expect(t.maskCalls.at(-1)).toEqual({ text: 'Şule Öztürk will call back to Ayşe', promote: [{ start: 30, end: 35, kind: 'person' }], vaultId: 'vault_1' });
    expect(after.result.text).toBe('[KISI_1] will call back to [KISI_2]');
  });

  it('going back releases every lease once and puts the original files back', async () => {
    const t = setup();
    const [id] = t.session.addPlanned([new File(['Şule Öztürk'], 'a.txt', { type: 'text/plain' })]);
    await t.masking.prepare('For Şule Öztürk');
    expect(t.session.heldFile(id)!.name).toBe('a-masked.txt');
    t.masking.giveBack();
    t.masking.giveBack();
    await settle();
    expect(t.released.sort()).toEqual(['vault_1/lease_1', 'vault_1/lease_2', 'vault_1/lease_3']);
    expect(t.session.heldFile(id)!.name).toBe('a.txt');
    expect(t.uploaded).toEqual([]);
  });

  it('a failed masking call stops the send with its reason and restores the files', async () => {
    const t = setup({ failMask: true });
    expect(await t.masking.prepare('Hi')).toEqual({ kind: 'failed', title: 'Your message wasn’t sent.', detail: 'the masking child stopped' });
  });

  it('without masking the files upload and the text goes as it is', async () => {
    const t = setup();
    t.session.addPlanned([new File(['raw'], 'raw.pdf')]);
    expect(await prepareUnmasked(t.session, 'Şule Öztürk')).toMatchObject({ kind: 'send', outgoing: { wireText: 'Şule Öztürk', attachments: [{ filename: 'raw.pdf' }] } });
  });
});

describe('review texts', () => {
  it.each([[0, 'This is the exact text that will leave your machine. Real names are restored in the reply.'], [1, 'This is the exact text that will leave your machine, together with the attached file. Real names are restored in the reply.'], [3, 'This is the exact text that will leave your machine, together with the 3 attached files. Real names are restored in the reply.']])(
    'subtitle with %i unmasked files', (n, text) => expect(reviewSubtitle(n)).toBe(text));
  it.each([[0, 0, 'Nothing was detected in this text.'], [2, 0, '2 replaced'], [0, 1, '1 to check'], [3, 2, '3 replaced · 2 to check']])('summary %i/%i', (a, b, text) => expect(reviewSummary(a, b)).toBe(text));
  it.each([[1, 0, 'Send masked text'], [0, 0, 'Send'], [2, 1, 'Send masked text and 1 unmasked file'], [1, 4, 'Send masked text and 4 unmasked files'], [0, 1, 'Send with 1 unmasked file'], [0, 2, 'Send with 2 unmasked files']])(
    'button with %i masked and %i unmasked', (m, u, text) => expect(sendLabel(m, u)).toBe(text));
  it('placeholders are cut out of the outgoing text', () => {
    expect(splitPlaceholders('Hi [KISI_12], ref [AB_1] [x_1] [TOOLONGNAMEHERE_1]')).toEqual([
      { text: 'Hi ', placeholder: false }, { text: '[KISI_12]', placeholder: true }, { text: ', ref ', placeholder: false }, { text: '[AB_1]', placeholder: true }, { text: ' [x_1] [TOOLONGNAMEHERE_1]', placeholder: false },
    ]);
  });
});
