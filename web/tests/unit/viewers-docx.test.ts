import { describe, expect, it } from 'vitest';
import JSZip from 'jszip';
import { makeDocx } from '../../../cloud/documents/docx.mjs';
import { changesLabel, decideChanges, listChanges } from '../../src/viewers/docxReview';

// "The fee is [-100-][+120+] euros." then "Signed by [+Şule Öztürk+]." with a bold deletion.
const doc = () => {
  const bytes = makeDocx([
    ['The fee is ', { text: '100', del: true, author: 'Ada' }, { text: '120', ins: true, author: 'Ada' }, ' euros.'],
    ['Signed by ', { text: 'Şule Öztürk', ins: true, author: '' }, { text: ' (draft)', del: true, bold: true }, '.'],
  ]);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
};

/** The paragraphs' text, deleted text as [-…-]. */
async function bodyText(bytes: Uint8Array | ArrayBuffer): Promise<string> {
  const zip = await JSZip.loadAsync(bytes);
  const xml = await zip.file('word/document.xml')!.async('string');
  return [...xml.matchAll(/<w:p>(.*?)<\/w:p>/g)].map(([, p]) =>
    [...p.matchAll(/<w:(t|delText)\b[^>]*>([^<]*)<\/w:\1>/g)].map(([, tag, text]) => (tag === 't' ? text : `[-${text}-]`)).join('')).join('\n');
}

describe('tracked changes', () => {
  it('lists insertions and deletions in order with their authors', async () => {
    const changes = await listChanges(doc());
    // A change written without an author reads "Unknown author".
    expect(changes.map((c) => [c.id, c.kind, c.author, c.text])).toEqual([
      ['1', 'deletion', 'Ada', '100'], ['2', 'insertion', 'Ada', '120'], ['3', 'insertion', 'Unknown author', 'Şule Öztürk'], ['4', 'deletion', 'Wendral', ' (draft)'],
    ]);
    expect(changes[0].date).toBe('2026-12-01T09:00:00Z');
    expect([changesLabel(1), changesLabel(4)]).toEqual(['1 change', '4 changes']);
  });

  it.each([
    [['1', '2'], 'accept', 'The fee is 120 euros.\nSigned by Şule Öztürk[- (draft)-].', ['3', '4']],
    [['1', '2'], 'reject', 'The fee is 100 euros.\nSigned by Şule Öztürk[- (draft)-].', ['3', '4']],
    [['4'], 'reject', 'The fee is [-100-]120 euros.\nSigned by Şule Öztürk (draft).', ['1', '2', '3']],
    [['3'], 'reject', 'The fee is [-100-]120 euros.\nSigned by [- (draft)-].', ['1', '2', '4']],
    [['1', '2', '3', '4'], 'accept', 'The fee is 120 euros.\nSigned by Şule Öztürk.', []],
  ] as const)('%j %s', async (ids, decision, text, left) => {
    const out = await decideChanges(doc(), ids, decision);
    expect(await bodyText(out)).toBe(text);
    const buffer = out.slice().buffer;
    expect((await listChanges(buffer)).map((c) => c.id)).toEqual(left);
  });

  it('a rejected deletion keeps its run properties; other parts of the package stay as they were', async () => {
    const out = await decideChanges(doc(), ['4'], 'reject');
    const zip = await JSZip.loadAsync(out);
    const xml = await zip.file('word/document.xml')!.async('string');
    expect(xml).toMatch(/<w:r><w:rPr><w:b\/><\/w:rPr><w:t xml:space="preserve"> \(draft\)<\/w:t><\/w:r>/);
    expect(Object.values(zip.files).filter((f) => !f.dir).map((f) => f.name).sort()).toEqual(['[Content_Types].xml', '_rels/.rels', 'word/_rels/document.xml.rels', 'word/document.xml']);
  });

  it('refuses ids it does not find and packages that are not Word documents', async () => {
    await expect(decideChanges(doc(), ['2', '99'], 'accept')).rejects.toThrow('no tracked change with id 99');
    const zip = new JSZip();
    zip.file('hello.txt', 'hi');
    const notWord = await zip.generateAsync({ type: 'arraybuffer' });
    await expect(listChanges(notWord)).rejects.toThrow('no word/document.xml');
    await expect(listChanges(new TextEncoder().encode('not a zip').buffer as ArrayBuffer)).rejects.toThrow();
  });
});
