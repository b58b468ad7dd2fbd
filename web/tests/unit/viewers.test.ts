import { describe, expect, it } from 'vitest';
import { BlobCache, cacheKey, type UrlMaker } from '../../src/viewers/blobCache';
import { tooLargeToPreview } from '../../src/viewers/documents';
import { findCountLabel, findInPages, fitWidthZoom, stepZoom, zoomLabel, type TextItem } from '../../src/viewers/pdfText';
import { formatTime, mediaKey, nextSpeed } from '../../src/viewers/media';
import {
  failureOf, failureOutcome, missingFeatures, nextWindow, pageWindow, PdfFailureReporter, previousWindow, reportMessage, sizeBucket, windowLabel, type PdfFailureReport,
} from '../../src/viewers/pdfPages';

function urls() {
  let n = 0;
  const live = new Set<string>();
  const maker: UrlMaker = {
    create: () => {
      const u = `blob:test/${++n}`;
      live.add(u);
      return u;
    },
    revoke: (u) => {
      if (!live.delete(u)) throw new Error(`revoked twice or never made: ${u}`);
    },
  };
  return { maker, live };
}

const bytes = (n: number) => new Uint8Array([n]).buffer;

describe('blob cache', () => {
  it('loads a key once for concurrent holders and keys scope and id with a slash', async () => {
    const cache = new BlobCache(2);
    let loads = 0;
    const load = async () => (loads++, bytes(7));
    const [a, b] = await Promise.all([cache.acquire(cacheKey('conv-1', 'att_1'), load), cache.acquire('conv-1/att_1', load)]);
    expect(loads).toBe(1);
    expect(new Uint8Array(a.bytes)[0]).toBe(7);
    expect(a.bytes).toBe(b.bytes);
  });

  it('evicts the least recently used entry but never one in use, and revokes a URL once its last holder lets go', async () => {
    const { maker, live } = urls();
    const cache = new BlobCache(2, maker);
    const held = await cache.acquire('c/a', async () => bytes(1));
    const url = held.url();
    (await cache.acquire('c/b', async () => bytes(2))).release();
    (await cache.acquire('c/c', async () => bytes(3))).release();
    // "a" is the oldest but held: "b" went instead.
    expect([cache.has('c/a'), cache.has('c/b'), cache.has('c/c')]).toEqual([true, false, true]);
    expect(live.has(url)).toBe(true);
    expect(held.url()).toBe(url);
    held.release();
    held.release();
    expect(live.size).toBe(0);
    // Using "c" makes "a" the one to go next.
    (await cache.acquire('c/c', async () => bytes(3))).release();
    (await cache.acquire('c/d', async () => bytes(4))).release();
    expect([cache.has('c/a'), cache.has('c/c'), cache.has('c/d')]).toEqual([false, true, true]);
  });

  it('a cache full of held entries grows past its size and shrinks as they are let go', async () => {
    const cache = new BlobCache(1);
    const a = await cache.acquire('r/a', async () => bytes(1));
    const b = await cache.acquire('r/b', async () => bytes(2));
    expect(cache.size).toBe(2);
    a.release();
    expect([cache.has('r/a'), cache.has('r/b')]).toEqual([false, true]);
    b.release();
    expect(cache.size).toBe(1);
  });

  it('a failed load leaves nothing behind, and a retry after invalidation loads afresh', async () => {
    const cache = new BlobCache(4);
    await expect(cache.acquire('c/x', async () => { throw new Error('503'); })).rejects.toThrow('503');
    expect(cache.has('c/x')).toBe(false);
    const first = await cache.acquire('c/x', async () => bytes(1));
    cache.invalidate('c/x');
    const second = await cache.acquire('c/x', async () => bytes(2));
    expect([new Uint8Array(first.bytes)[0], new Uint8Array(second.bytes)[0]]).toEqual([1, 2]);
  });

  it('an invalidated entry keeps its URL for its holder until it lets go', async () => {
    const { maker, live } = urls();
    const cache = new BlobCache(4, maker);
    const lease = await cache.acquire('c/v', async () => bytes(1));
    const url = lease.url();
    cache.invalidate('c/v');
    expect(live.has(url)).toBe(true);
    lease.release();
    expect(live.has(url)).toBe(false);
    expect(() => lease.url()).toThrow();
  });
});

describe('office panel refusals', () => {
  it.each([
    ['report.pdf', '', 30 * 1024 * 1024, true],
    ['report.pdf', '', 26_214_400, false],
    ['sheet.xlsx', '', 26_214_401, true],
    ['film.mp4', 'video/mp4', 90_000_000, false],
    ['unknown.pdf', '', undefined, false],
  ])('%s (%s bytes) too large: %s', (name, mimeType, size, expected) => {
    expect(tooLargeToPreview({ name, mimeType, size })).toBe(expected);
  });
});

describe('PDF zoom', () => {
  it.each([
    [1, 1, 1.1], [1, -1, 0.9], [1.05, 1, 1.1], [1.05, -1, 1], [5, 1, 5], [0.25, -1, 0.25], [0.1, -1, 0.25], [9, 1, 5],
  ] as const)('from %s, step %s → %s', (from, dir, to) => expect(stepZoom(from, dir)).toBe(to));

  it('labels zooms as percents and fits a page to the width it has', () => {
    expect([zoomLabel(1), zoomLabel(0.333), zoomLabel(12)]).toEqual(['100%', '33%', '500%']);
    // A Letter page (612 pt = 816 CSS px) in 816 px is 100%; in 408 px, 50%.
    expect(fitWidthZoom(816, 612)).toBeCloseTo(1);
    expect(fitWidthZoom(408, 612)).toBeCloseTo(0.5);
    expect(fitWidthZoom(0, 612)).toBe(1);
  });
});

describe('find in a PDF', () => {
  const page = (...items: Array<string | [string, boolean]>): TextItem[] =>
    items.map((i) => (typeof i === 'string' ? { str: i } : { str: i[0], hasEOL: i[1] }));
  const pages = [
    page('The Supply ', 'Agreement', ['', true], 'supply chain'),
    page(['Şule Öztürk signs', true], 'the agreement.'),
    page(),
  ];

  it.each([
    ['supply', [[1, 0, 4, 0, 10], [1, 3, 0, 3, 6]]],
    // Across items, and across a line end read as a space.
    ['supply agreement', [[1, 0, 4, 1, 9]]],
    ['signs the', [[2, 0, 12, 1, 3]]],
    ['ŞULE öztürk', [[2, 0, 0, 0, 11]]],
    ['  agreement  ', [[1, 1, 0, 1, 9], [2, 1, 4, 1, 13]]],
    ['a.b', []],
    ['', []],
  ] as const)('"%s"', (query, expected) => {
    const got = findInPages(pages, query).map((m) => [m.page, m.start.item, m.start.offset, m.end.item, m.end.offset]);
    expect(got).toEqual(expected);
  });

  it('stops at the limit and counts matches for the bar', () => {
    expect(findInPages([page('a a a a')], 'a', 2)).toHaveLength(2);
    expect([findCountLabel(0, 0), findCountLabel(0, 3), findCountLabel(2, 3)]).toEqual(['No matches', '1 of 3', '3 of 3']);
  });
});

describe('media player', () => {
  it('takes the speeds in turn', () => {
    const seen = [1];
    for (let i = 0; i < 4; i++) seen.push(nextSpeed(seen.at(-1)!));
    expect(seen).toEqual([1, 1.25, 1.5, 2, 1]);
    expect(nextSpeed(0.7)).toBe(1);
  });

  it.each([
    [' ', false, { action: 'toggle' }], ['k', false, { action: 'toggle' }], ['K', false, { action: 'toggle' }],
    ['ArrowLeft', false, { action: 'seek', by: -5 }], ['ArrowRight', false, { action: 'seek', by: 5 }],
    ['ArrowRight', true, null], ['j', false, null], ['Enter', false, null],
  ] as const)('key %j (modified %s)', (key, modified, expected) => expect(mediaKey(key, modified)).toEqual(expected));

  it.each([[0, '0:00'], [65.9, '1:05'], [3600, '1:00:00'], [3725, '1:02:05'], [Number.NaN, '--:--'], [Infinity, '--:--']])('%s s reads %s', (s, text) =>
    expect(formatTime(s)).toBe(text));
});

describe('PDF page renderer', () => {
  it.each([
    // requested, total → window
    [1, 8, [1, 5]],
    [4, 8, [2, 6]],
    [8, 8, [6, 8]],
    [0, 8, [1, 5]],
    [99, 3, [1, 3]],
    [2, 1, [1, 1]],
  ])('page %i of %i draws pages %j', (page, total, window) => {
    expect(pageWindow(page, total)).toEqual(window);
  });
  it('moves a window back to end before its first page and on from the page after its last', () => {
    expect(nextWindow(5, 12)).toEqual([6, 10]);
    expect(nextWindow(10, 12)).toEqual([11, 12]);
    expect(previousWindow(11, 12)).toEqual([6, 10]);
    expect(previousWindow(3, 12)).toEqual([1, 2]);
  });
  it.each([
    [1, 1, 8, 'Page 1 of 8'],
    [6, 8, 8, 'Pages 6–8 of 8'],
  ])('labels pages %i to %i of %i', (first, last, total, label) => {
    expect(windowLabel(first, last, total)).toBe(label);
  });
  it('gives up at once on an engine error and on the same failure twice; another failure can be retried', () => {
    const broken = failureOf('load_document', Object.assign(new Error('Invalid PDF structure.'), { name: 'InvalidPDFException' }));
    expect(failureOutcome(broken, null)).toBe('failed');
    expect(failureOutcome(broken, broken)).toBe('unavailable');
    expect(failureOutcome(failureOf('render_page', new Error('Invalid PDF structure.')), broken)).toBe('failed');
    for (const E of [TypeError, ReferenceError, SyntaxError]) expect(failureOutcome(failureOf('load_library', new E('x')), null)).toBe('unavailable');
  });
  it.each([
    ['file names', 'Could not read Şule Öztürk contract.pdf at offset 4', 'Could not read Şule Öztürk <redacted> at offset 4'],
    ['addresses', 'Failed to fetch https://cdn.example/assets/pdf.worker.mjs?x=1 (404)', 'Failed to fetch <url> (404)'],
    ['white space', 'bad\n\n  xref\ttable', 'bad xref table'],
  ])('a report message keeps no %s', (_, message, out) => {
    expect(reportMessage(message)).toBe(out);
  });
  it('a report message is cut to 300 characters and an ellipsis', () => {
    expect(reportMessage('y'.repeat(400))).toBe(`${'y'.repeat(300)}…`);
  });
  it('reports each distinct failure once, and at most 64 a run', () => {
    const sent: PdfFailureReport[] = [];
    const r = new PdfFailureReporter((x) => sent.push(x));
    const f = failureOf('load_document', Object.assign(new Error('Invalid PDF structure in minutes.pdf'), { name: 'InvalidPDFException' }));
    expect(r.report('fallback', f, 'application/pdf', 3 * 1024 * 1024)).toBe(true);
    expect(r.report('fallback', f, 'application/pdf', 3 * 1024 * 1024)).toBe(false);
    expect(sent).toEqual([{
      message: 'pdf preview failed',
      tags: { surface: 'fallback', stage: 'load_document', error_name: 'InvalidPDFException' },
      extra: { message: 'Invalid PDF structure in <redacted>', mediaType: 'application/pdf', sizeBucket: '1-5MB', missingFeatures: expect.any(Array) },
    }]);
    for (let i = 0; i < 100; i++) r.report('attachment', failureOf('render_page', new Error(`page ${i}`)), 'application/pdf', 10);
    expect(sent).toHaveLength(64);
  });
  it('names the web-engine features it lacks', () => {
    expect(missingFeatures({ Worker: function W() {}, Promise: { withResolvers: () => 0 }, structuredClone: () => 0, ReadableStream: function R() {}, OffscreenCanvas: function O() {}, WebAssembly: {} })).toEqual([]);
    expect(missingFeatures({ Promise: {} })).toEqual(['Worker', 'OffscreenCanvas', 'ReadableStream', 'Promise.withResolvers', 'structuredClone', 'WebAssembly']);
  });
  it.each([[10, '<1MB'], [2 * 1024 * 1024, '1-5MB'], [30 * 1024 * 1024, '>25MB']])('puts %i bytes in the bucket %s', (size, bucket) => {
    expect(sizeBucket(size)).toBe(bucket);
  });
});
