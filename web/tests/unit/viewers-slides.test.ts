import { describe, expect, it } from 'vitest';
import { makePptx } from '../../../cloud/documents/pptx.mjs';
import { approximateNotice, fontPlan, parseXml, readDeck } from '../../src/viewers/pptxModel';
import JSZip from 'jszip';

// One transparent pixel.
const PNG = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));

describe('slide decks read in the page', () => {
  it('places shapes, placeholders, pictures and tables in points, with theme fonts and colours', async () => {
    const bytes = makePptx([
      { shapes: [
        { placeholder: 'title', text: ['Şule Öztürk: quarterly review'] },
        { x: 60, y: 150, w: 400, h: 120, themeFill: 'accent1', geometry: 'roundRect', text: [{ runs: [{ text: 'Revenue up 12%', size: 28, bold: true, color: 'FFFFFF' }], align: 'ctr' }], anchor: 'ctr' },
        { x: 500, y: 150, w: 100, h: 100, image: PNG, type: 'png' },
        { x: 620, y: 150, w: 100, h: 100, image: PNG, type: 'emf' },
      ] },
      { hidden: true, background: '112233', shapes: [{ x: 60, y: 60, w: 600, h: 90, table: [['Region', 'Revenue'], ['North', '1.2M']] }, { x: 60, y: 200, w: 300, h: 40, text: [[{ text: 'Set in Garamond', font: 'Garamond' }]] }] },
    ], { width: 960, height: 540 });
    const { deck, failed } = await readDeck(bytes);
    expect(failed).toEqual([]);
    expect([deck.width, deck.height]).toEqual([960, 540]);
    const [one, two] = deck.slides;
    expect(one.hidden).toBe(false);
    expect(two).toMatchObject({ hidden: true, background: '#112233' });
    // The title placeholder has no place of its own: the layout's stands.
    expect(one.items[0]).toMatchObject({ kind: 'shape', x: 48, y: 30, w: 864, h: 80 });
    const title = one.items[0].kind === 'shape' ? one.items[0].text : null;
    expect(title?.paragraphs[0].runs[0]).toMatchObject({ text: 'Şule Öztürk: quarterly review', size: 36, font: 'Calibri Light' });
    expect(one.items[1]).toMatchObject({ kind: 'shape', geometry: 'roundRect', fill: '#4472C4', x: 60, y: 150, w: 400, h: 120 });
    const box = one.items[1].kind === 'shape' ? one.items[1].text : null;
    expect(box).toMatchObject({ anchor: 'ctr', paragraphs: [{ align: 'ctr', runs: [{ text: 'Revenue up 12%', size: 28, bold: true, color: '#FFFFFF', font: 'Calibri' }] }] });
    expect(one.items[2]).toMatchObject({ kind: 'picture', format: 'png', src: expect.stringMatching(/^data:image\/png;base64,iVBOR/) });
    expect(one.items[3]).toMatchObject({ kind: 'picture', format: 'emf', src: null });
    expect(two.items[0]).toMatchObject({ kind: 'table', columns: [300, 300] });
    expect(two.items[0].kind === 'table' && two.items[0].rows.map((r) => r.cells.map((c) => c.paragraphs[0].runs[0].text))).toEqual([['Region', 'Revenue'], ['North', '1.2M']]);
    expect(deck.fonts.sort()).toEqual(['Calibri', 'Calibri Light', 'Garamond']);
  });

  it('a slide whose part is broken stands as one that cannot be shown', async () => {
    const zip = await JSZip.loadAsync(makePptx([{ shapes: [] }, { shapes: [] }]));
    zip.file('ppt/slides/slide2.xml', '<p:sld');
    const { deck, failed } = await readDeck(await zip.generateAsync({ type: 'uint8array' }));
    expect(failed).toEqual([2]);
    expect(deck.slides).toHaveLength(2);
  });

  it.each([
    [['Calibri', 'Cambria', 'Arial', 'Times New Roman'], [], null, ['Carlito', 'Caladea', 'Arimo', 'Tinos']],
    [['Calibri', 'Garamond', 'Garamond'], ['Garamond'], 'Approximate layout — this deck uses Garamond (no open equivalent); shown in Carlito.', ['Carlito', 'Carlito', 'Carlito']],
  ])('fonts %j', (fonts, missing, notice, faces) => {
    const plan = fontPlan(fonts);
    expect(plan.missing).toEqual(missing);
    expect(approximateNotice(plan.missing)).toBe(notice);
    expect(fonts.map(plan.faceOf)).toEqual(faces);
  });
});

describe('the deck parts reader', () => {
  it('reads names, attributes, text and entities, and refuses what does not nest', () => {
    const el = parseXml('<?xml version="1.0"?><a:p xmlns:a="urn:a"><a:r><a:t>Ş &amp; &#x130;&lt;</a:t></a:r><a:br/><b c=\'1\'/></a:p>');
    expect(el.local).toBe('p');
    expect(el.children.map((c) => c.local)).toEqual(['r', 'br', 'b']);
    expect(el.children[0].children[0].text).toBe('Ş & İ<');
    expect(el.children[2].attrs).toEqual({ c: '1' });
    for (const bad of ['<a><b></a>', '<a>', '<a/><b/>', '<a>x < y</a>']) expect(() => parseXml(bad)).toThrow('malformed XML');
  });
});
