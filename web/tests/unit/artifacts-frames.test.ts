import { describe, expect, it } from 'vitest';
import { A4, LETTER, defaultPageSize, pageRuleSize, printPageSize } from '../../src/artifacts/pageSize';
import { frameHealth, frameHeight, healthHasProblem } from '../../src/artifacts/frameMessages';
import { artifactFrameCsp, buildArtifactDocument, safeToken, stripHintLinksInPage, themeStyle } from '../../src/artifacts/frameDocument';
import { viewOrigin } from '../../src/artifacts/viewOrigin';
import { atlasScripts, CHART_THEMING, detectLibraries, libraryHead } from '../../src/artifacts/frameLibraries';

const round = (p: { widthPt: number; heightPt: number } | null) => (p ? [Math.round(p.widthPt), Math.round(p.heightPt)] : null);

describe('@page sizes', () => {
  it.each([
    ['en-US', LETTER], ['es-MX', LETTER], ['en-PH', LETTER], ['fr-CA', LETTER], ['en-GB', A4], ['tr-TR', A4], ['de', A4], ['not a locale!', A4],
  ])('the default for %s', (locale, size) => expect(defaultPageSize(locale)).toEqual(size));

  it.each([
    ['@page { size: A5 }', [420, 595]],
    ['@page { size: a4 landscape }', [842, 595]],
    ['@page { size: landscape letter }', [792, 612]],
    ['@page { margin: 1cm; size: 8.5in 11in; }', [612, 792]],
    ['@page { size: 210mm }', [595, 595]],
    ['@page { size: 10cm 5cm }', [283, 142]],
    ['@page { size: 100q 4pc }', [71, 48]],
    ['@page { size: 800px 600px }', [600, 450]],
    ['@page { size: jis-b5 }', [516, 729]],
    ['@page { size: legal } @page { size: ledger portrait }', [792, 1224]],
    ['@page { size: legal } @page { size: auto }', [612, 1008]],
    ['@page { size: a4 } @page :first { size: a3 }', [595, 842]],
    ['@page { size: a4 } @page wide { size: a3 }', [595, 842]],
    ['@page { size: huge }', null],
    ['@page { size: a4 letter }', null],
    ['@page { size: -5in 3in }', null],
    ['/* @page { size: a3 } */ p { color: red }', null],
  ])('%s', (css, expected) => expect(round(pageRuleSize(`<style>${css}</style>`))).toEqual(expected));

  it('an invalid last rule leaves the earlier valid one, and no rule the locale default', () => {
    expect(round(printPageSize('<style>@page{size:a3}@page{size:bogus}</style>', 'en-US'))).toEqual([842, 1191]);
    expect(printPageSize('<p>no rules</p>', 'en-US')).toEqual(LETTER);
  });
});

describe('frame heights', () => {
  it.each([
    [{ type: 'wendral-artifact:height', height: 50_000 }, 600],
    [{ type: 'wendral-artifact:height', height: 300.6 }, 301],
    [{ type: 'wendral-artifact:height', height: 20 }, 140],
    [{ type: 'wendral-artifact:height', height: 0 }, null],
    [{ type: 'wendral-artifact:height', height: -3 }, null],
    [{ type: 'wendral-artifact:height', height: Infinity }, null],
    [{ type: 'wendral-artifact:height', height: '300' }, null],
    [{ type: 'wendral-view:height', height: 300 }, null],
    [null, null],
  ])('%j gives %s', (message, height) => expect(frameHeight(message)).toBe(height));

  it('the cap applies before the frame maximum', () => {
    expect(frameHeight({ type: 'wendral-artifact:height', height: 50_000 }, 100, 30_000)).toBe(20_000);
  });
});

describe('frame health', () => {
  const ok = { type: 'wendral-artifact:health', cspViolations: 0, cspDirectives: {}, errors: 0, rejections: 0, emptyContainers: 0, overflowX: 0 };
  it.each([
    ['a negative count is ignored', { ...ok, errors: -1 }, null],
    ['a fractional count is floored', { ...ok, errors: 2.9 }, { errors: 2 }],
    ['a huge count is capped', { ...ok, emptyContainers: 1e9 }, { emptyContainers: 10_000 }],
    ['a non-number count is ignored', { ...ok, overflowX: '1' }, null],
    ['another type is ignored', { ...ok, type: 'wendral-artifact:height' }, null],
  ])('%s', (_n, message, expected) => {
    const h = frameHealth(message);
    if (expected === null) expect(h).toBeNull();
    else expect(h).toMatchObject(expected);
  });

  it('keeps at most 8 well-named directives', () => {
    const names = ['script-src', 'img-src', 'Bad', '9abc', 'x', 'style-src', 'a-b', 'c-d', 'e-f', 'g-h', 'i-j', 'k-l'];
    const h = frameHealth({ ...ok, cspViolations: 12, cspDirectives: Object.fromEntries(names.map((n) => [n, 1])) });
    expect(Object.keys(h!.cspDirectives)).toEqual(['script-src', 'img-src', 'style-src', 'a-b', 'c-d', 'e-f', 'g-h', 'i-j']);
    expect(healthHasProblem(h!)).toBe(true);
    expect(healthHasProblem(frameHealth(ok)!)).toBe(false);
  });
});

describe('frame documents', () => {
  it.each([
    ['#fff', '#fff'],
    ['oklch(0.5 0.1 200)', 'oklch(0.5 0.1 200)'],
    ['"Inter", sans-serif', '"Inter", sans-serif'],
    ['red;}</style><script>alert(1)</script>', null],
    ['red; background: url(x)', null],
    ['a</b', null],
    ['', null],
    ['x'.repeat(201), null],
  ])('token %j is %j', (value, expected) => expect(safeToken(value)).toBe(expected));

  it('a token that would close the style falls back to the default', () => {
    const style = themeStyle({ scheme: 'dark', background: 'red;}</style><script>x</script>' });
    expect(style).toContain('--background:#111 !important');
    expect(style).not.toContain('script');
  });

  it('the policy names only the given API origin for renditions', () => {
    expect(artifactFrameCsp('https://api.wendral.ai')).toBe(
      "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob: https://api.wendral.ai/v2/attachment-renditions/; font-src data:; media-src data: blob:; connect-src 'none'; form-action 'none'; base-uri 'none'",
    );
    expect(artifactFrameCsp(null)).toContain('img-src data: blob:;');
    expect(artifactFrameCsp('javascript:alert(1)')).toContain('img-src data: blob:;');
  });

  it('the document opens with its policy and the prelude before the content', () => {
    const doc = buildArtifactDocument('<h1>Hi</h1>', { tokens: null, apiOrigin: null });
    expect(doc.startsWith('<!DOCTYPE html><html><head><meta http-equiv="Content-Security-Policy"')).toBe(true);
    expect(doc.indexOf('RTCPeerConnection')).toBeGreaterThan(0);
    expect(doc.indexOf('RTCPeerConnection')).toBeLessThan(doc.indexOf('<h1>Hi</h1>'));
    expect(doc.endsWith('<body><h1>Hi</h1></body></html>')).toBe(true);
  });

  it('the page strips resource hints and noscript', () => {
    const out = stripHintLinksInPage('<link rel="preconnect" href="https://x"><link rel="Stylesheet PRELOAD" href="a"><link rel="icon" href="i"><noscript><img src="t"></noscript><p>ok</p>');
    expect(out).toBe('<link rel="icon" href="i"><p>ok</p>');
  });

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'wendral-artifact://localhost'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'http://wendral-artifact.localhost'],
    ['Mozilla/5.0 (Linux; ANDROID 14)', 'http://wendral-artifact.localhost'],
  ])('the view origin for %s', (ua, origin) => expect(viewOrigin(ua)).toBe(origin));
});

describe('frame libraries', () => {
  const none = { d3: false, atlas: false, chart: false, echarts: false };
  it.each([
    ['plain HTML', '<p>Sales were up.</p>', none],
    ['d3 as a word', 'const svg = d3.select("#map");', { ...none, d3: true }],
    ['d3 inside another name', 'const d3x = 1; my_d3 = 2; d3_ok = 3;', none],
    ['the topology decoder', 'topojson.feature(w, w.objects.countries)', { ...none, atlas: true }],
    ['the 110 m country set', 'fetch("countries-110m.json")', { ...none, atlas: true }],
    ['a geographic projection with d3', 'd3.geoPath(d3.geoMercator())', { ...none, d3: true, atlas: true }],
    ['the chart library constructed', 'new Chart(ctx, cfg)', { ...none, chart: true }],
    ['a member of the chart library', 'Chart.register(plugin)', { ...none, chart: true }],
    ['the chart library from the window', 'const C = window["Chart"];', { ...none, chart: true }],
    ['the word Chart in prose', '<h1>Chart of the week</h1><p>A chart shows it.</p>', none],
    ['the second chart library', 'echarts.init(el).setOption(o)', { ...none, echarts: true }],
  ])('%s', (_, content, found) => {
    expect(detectLibraries(content)).toEqual(found);
  });
  it('gives the libraries in their order with the chart theming once, and leaves out a text holding a closing script tag', async () => {
    const loaders = { d3: async () => 'D3', topojson: async () => 'TOPO', atlas: async () => '{"n":"<b>"}', chart: async () => 'CHART', echarts: async () => 'x</script><script>bad()' };
    const head = await libraryHead('d3.geoPath(); new Chart(c, {}); echarts.init(e)', loaders);
    expect(head).toBe(`<script>D3</script><script>TOPO</script>${atlasScripts('{"n":"<b>"}')}<script>CHART</script><script>${CHART_THEMING}</script>`);
    expect(await libraryHead('<p>none</p>', loaders)).toBe('');
  });
  it('embeds the atlas with every less-than sign escaped, exposed as worldAtlas', () => {
    expect(atlasScripts('{"a":"</script>"}')).toBe('<script type="application/json" id="wendral-artifact-world-atlas">{"a":"\\u003c/script>"}</script>'
      + '<script>window.worldAtlas=JSON.parse(document.getElementById("wendral-artifact-world-atlas").textContent);</script>');
  });
  it('puts the libraries after the height reporter, before the content', () => {
    const doc = buildArtifactDocument('<p>x</p>', { tokens: null, apiOrigin: null, libraries: '<script>LIB</script>' });
    expect(doc.indexOf('<script>LIB</script>')).toBeGreaterThan(doc.indexOf('wendral-artifact:height'));
    expect(doc.indexOf('<script>LIB</script>')).toBeLessThan(doc.indexOf('<body><p>x</p>'));
  });
});
