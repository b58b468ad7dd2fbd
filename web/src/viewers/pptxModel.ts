// A slide deck read in the page: the package's slides in show order, each
// as positioned shapes, pictures and tables with their text, in points.
// Placeholders take their place from the layout or the master, colours
// and fonts from the theme; EMF and WMF pictures are not converted.
import JSZip from 'jszip';

const EMU_PER_PT = 12_700;

export interface Run {
  text: string;
  size: number;
  bold: boolean;
  italic: boolean;
  color: string | null;
  font: string;
}
export interface Paragraph {
  align: 'l' | 'ctr' | 'r' | 'just';
  runs: Run[];
}
export interface TextBody {
  anchor: 't' | 'ctr' | 'b';
  paragraphs: Paragraph[];
}
interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}
export type SlideItem =
  | ({ kind: 'shape'; geometry: string; fill: string | null; line: string | null; text: TextBody | null } & Box)
  | ({ kind: 'picture'; src: string | null; format: string } & Box)
  | ({ kind: 'table'; columns: number[]; rows: Array<{ h: number; cells: TextBody[] }> } & Box);

export interface Slide {
  number: number;
  hidden: boolean;
  background: string | null;
  items: SlideItem[];
}
export interface Deck {
  width: number;
  height: number;
  slides: Slide[];
  /** Every typeface the deck's text names, as written. */
  fonts: string[];
}

/** An element of a package part: its local name, attributes by qualified name, children and text. */
export interface El {
  local: string;
  attrs: Record<string, string>;
  children: El[];
  text: string;
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
const decode = (s: string) => s.replace(/&(#x[0-9a-f]+|#\d+|\w+);/gi, (m, e: string) => {
  if (e[0] === '#') {
    const code = e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
    return Number.isFinite(code) ? String.fromCodePoint(code) : m;
  }
  return ENTITIES[e] ?? m;
});

/** A small XML reader for the parts of a deck; anything that does not nest right throws. */
export function parseXml(text: string): El {
  const root: El = { local: '#root', attrs: {}, children: [], text: '' };
  const stack: Array<{ el: El; name: string }> = [{ el: root, name: '' }];
  const tag = /<(\/?)([A-Za-z_][\w.:-]*)((?:\s+[\w.:-]+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*(\/?)>|<\?[\s\S]*?\?>|<!--[\s\S]*?-->|<!\[CDATA\[([\s\S]*?)\]\]>|<!DOCTYPE[^>]*>/g;
  let at = 0;
  for (let m = tag.exec(text); m; m = tag.exec(text)) {
    const top = stack[stack.length - 1].el;
    const between = text.slice(at, m.index);
    if (between.includes('<')) throw new Error('malformed XML');
    top.text += decode(between);
    at = tag.lastIndex;
    if (m[5] !== undefined) {
      top.text += m[5];
      continue;
    }
    if (!m[2]) continue;
    const name = m[2];
    if (m[1]) {
      const open = stack.pop();
      if (!open || open.name !== name || stack.length === 0) throw new Error('malformed XML');
      continue;
    }
    const attrs: Record<string, string> = {};
    for (const a of m[3].matchAll(/([\w.:-]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g)) attrs[a[1]] = decode(a[2] ?? a[3] ?? '');
    const el: El = { local: name.includes(':') ? name.slice(name.indexOf(':') + 1) : name, attrs, children: [], text: '' };
    top.children.push(el);
    if (!m[4]) stack.push({ el, name });
  }
  if (stack.length !== 1 || text.slice(at).includes('<') || root.children.length !== 1) throw new Error('malformed XML');
  return root.children[0];
}

const byLocal = (el: El | null | undefined, name: string): El[] => (el ? el.children.filter((c) => c.local === name) : []);
const one = (el: El | null | undefined, name: string): El | null => byLocal(el, name)[0] ?? null;
const path = (el: El | null | undefined, ...names: string[]): El | null => names.reduce<El | null>((e, n) => one(e, n), el ?? null);
/** Every element below `el` with this local name, in document order. */
function all(el: El | null | undefined, name: string, out: El[] = []): El[] {
  for (const c of el?.children ?? []) {
    if (c.local === name) out.push(c);
    all(c, name, out);
  }
  return out;
}
const first = (el: El | null | undefined, name: string) => all(el, name)[0] ?? null;
const attr = (el: El | null | undefined, name: string): string | null => el?.attrs[name] ?? null;
const num = (v: string | null | undefined, fallback = 0) => (v !== null && v !== undefined && v !== '' && Number.isFinite(Number(v)) ? Number(v) : fallback);
const rAttr = (el: El, name: string) => attr(el, `r:${name}`);

function resolve(from: string, target: string): string {
  if (target.startsWith('/')) return target.slice(1);
  const parts = from.split('/').slice(0, -1);
  for (const seg of target.split('/')) {
    if (seg === '..') parts.pop();
    else if (seg !== '.') parts.push(seg);
  }
  return parts.join('/');
}

const relsPath = (part: string) => {
  const i = part.lastIndexOf('/');
  return `${part.slice(0, i)}/_rels/${part.slice(i + 1)}.rels`;
};

interface Theme {
  colors: Record<string, string>;
  major: string;
  minor: string;
}

const MIME: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', svg: 'image/svg+xml', bmp: 'image/bmp', webp: 'image/webp' };

class Package {
  private cache = new Map<string, El>();
  constructor(readonly zip: JSZip) {}

  async xml(part: string): Promise<El | null> {
    const hit = this.cache.get(part);
    if (hit) return hit;
    const file = this.zip.file(part);
    if (!file) return null;
    const doc = parseXml(await file.async('string'));
    this.cache.set(part, doc);
    return doc;
  }

  async rels(part: string): Promise<Map<string, { type: string; target: string }>> {
    const doc = await this.xml(relsPath(part));
    const out = new Map<string, { type: string; target: string }>();
    if (!doc) return out;
    for (const r of all(doc, 'Relationship')) {
      const id = attr(r, 'Id');
      const target = attr(r, 'Target');
      if (id && target && attr(r, 'TargetMode') !== 'External') out.set(id, { type: attr(r, 'Type') ?? '', target: resolve(part, target) });
    }
    return out;
  }
}

function colorOf(el: El | null, theme: Theme): string | null {
  if (!el) return null;
  const fill = el.local === 'solidFill' ? el : one(el, 'solidFill');
  if (!fill) return null;
  const srgb = one(fill, 'srgbClr');
  if (srgb) return `#${attr(srgb, 'val') ?? '000000'}`;
  const sys = one(fill, 'sysClr');
  if (sys) return `#${attr(sys, 'lastClr') ?? '000000'}`;
  const scheme = one(fill, 'schemeClr');
  if (scheme) {
    const v = attr(scheme, 'val') ?? '';
    const alias: Record<string, string> = { bg1: 'lt1', tx1: 'dk1', bg2: 'lt2', tx2: 'dk2' };
    return theme.colors[alias[v] ?? v] ?? null;
  }
  return null;
}

function readTheme(doc: El | null): Theme {
  const theme: Theme = { colors: {}, major: 'Calibri Light', minor: 'Calibri' };
  if (!doc) return theme;
  const scheme = first(doc, 'clrScheme');
  for (const c of scheme?.children ?? []) {
    const srgb = one(c, 'srgbClr');
    const sys = one(c, 'sysClr');
    const v = attr(srgb, 'val') ?? attr(sys, 'lastClr');
    if (v) theme.colors[c.local] = `#${v}`;
  }
  const major = first(doc, 'majorFont');
  const minor = first(doc, 'minorFont');
  theme.major = attr(one(major, 'latin'), 'typeface') || theme.major;
  theme.minor = attr(one(minor, 'latin'), 'typeface') || theme.minor;
  return theme;
}

function boxOf(xfrm: El | null): Box | null {
  const off = one(xfrm, 'off');
  const ext = one(xfrm, 'ext');
  if (!off || !ext) return null;
  return { x: num(attr(off, 'x')) / EMU_PER_PT, y: num(attr(off, 'y')) / EMU_PER_PT, w: num(attr(ext, 'cx')) / EMU_PER_PT, h: num(attr(ext, 'cy')) / EMU_PER_PT };
}

interface Placeholders {
  byType: Map<string, Box>;
  byIdx: Map<string, Box>;
}

function placeholdersOf(doc: El | null): Placeholders {
  const out: Placeholders = { byType: new Map(), byIdx: new Map() };
  if (!doc) return out;
  for (const sp of all(doc, 'sp')) {
    const ph = path(sp, 'nvSpPr', 'nvPr', 'ph');
    const box = boxOf(path(sp, 'spPr', 'xfrm'));
    if (!ph || !box) continue;
    const type = attr(ph, 'type') ?? 'body';
    if (!out.byType.has(type)) out.byType.set(type, box);
    const idx = attr(ph, 'idx');
    if (idx && !out.byIdx.has(idx)) out.byIdx.set(idx, box);
  }
  return out;
}

interface Context {
  theme: Theme;
  fonts: Set<string>;
  layout: Placeholders;
  master: Placeholders;
  titleSize: number;
  bodySize: number;
  media: (rid: string) => Promise<{ src: string | null; format: string }>;
}

function typefaceOf(rPr: El | null, fallback: string, theme: Theme): string {
  const latin = attr(one(rPr, 'latin'), 'typeface') ?? '';
  const face = latin || fallback;
  if (face === '+mj-lt') return theme.major;
  if (face === '+mn-lt') return theme.minor;
  return face;
}

function textOf(body: El | null, ctx: Context, title: boolean): TextBody | null {
  if (!body) return null;
  const anchor = (attr(one(body, 'bodyPr'), 'anchor') ?? (title ? 'ctr' : 't')) as TextBody['anchor'];
  const fallbackFace = title ? '+mj-lt' : '+mn-lt';
  const paragraphs: Paragraph[] = byLocal(body, 'p').map((p) => {
    const align = (attr(one(p, 'pPr'), 'algn') ?? 'l') as Paragraph['align'];
    const runs: Run[] = [];
    for (const r of p.children) {
      if (r.local !== 'r' && r.local !== 'fld' && r.local !== 'br') continue;
      if (r.local === 'br') {
        runs.push({ text: '\n', size: title ? ctx.titleSize : ctx.bodySize, bold: false, italic: false, color: null, font: '' });
        continue;
      }
      const rPr = one(r, 'rPr');
      const font = typefaceOf(rPr, fallbackFace, ctx.theme);
      if (font) ctx.fonts.add(font);
      runs.push({
        text: one(r, 't')?.text ?? '',
        size: attr(rPr, 'sz') ? num(attr(rPr, 'sz')) / 100 : title ? ctx.titleSize : ctx.bodySize,
        bold: attr(rPr, 'b') === '1',
        italic: attr(rPr, 'i') === '1',
        color: colorOf(rPr, ctx.theme),
        font,
      });
    }
    return { align: ['l', 'ctr', 'r', 'just'].includes(align) ? align : 'l', runs };
  });
  return { anchor: ['t', 'ctr', 'b'].includes(anchor) ? anchor : 't', paragraphs };
}

interface Transform {
  map(b: Box): Box;
}
const identity: Transform = { map: (b) => b };

async function itemsOf(tree: El, ctx: Context, t: Transform): Promise<SlideItem[]> {
  const out: SlideItem[] = [];
  for (const el of tree.children) {
    if (el.local === 'sp') {
      const ph = path(el, 'nvSpPr', 'nvPr', 'ph');
      let box = boxOf(path(el, 'spPr', 'xfrm'));
      if (!box && ph) {
        const type = attr(ph, 'type') ?? 'body';
        const idx = attr(ph, 'idx') ?? '';
        box = ctx.layout.byIdx.get(idx) ?? ctx.layout.byType.get(type) ?? ctx.master.byIdx.get(idx) ?? ctx.master.byType.get(type) ?? null;
      }
      if (!box) continue;
      const spPr = one(el, 'spPr');
      const title = ph !== null && ['title', 'ctrTitle'].includes(attr(ph, 'type') ?? '');
      out.push({
        kind: 'shape', ...t.map(box),
        geometry: attr(path(spPr, 'prstGeom'), 'prst') ?? 'rect',
        fill: one(spPr, 'noFill') ? null : colorOf(spPr, ctx.theme),
        line: path(spPr, 'ln', 'noFill') ? null : colorOf(one(spPr, 'ln'), ctx.theme),
        text: textOf(one(el, 'txBody'), ctx, title),
      });
    } else if (el.local === 'pic') {
      const box = boxOf(path(el, 'spPr', 'xfrm'));
      const blip = path(el, 'blipFill', 'blip');
      const rid = blip ? rAttr(blip, 'embed') : null;
      if (!box) continue;
      const m = rid ? await ctx.media(rid) : { src: null, format: 'missing' };
      out.push({ kind: 'picture', ...t.map(box), ...m });
    } else if (el.local === 'graphicFrame') {
      const off = path(el, 'xfrm');
      const box = boxOf(off);
      const tbl = first(el, 'tbl');
      if (!box || !tbl) continue;
      const columns = byLocal(one(tbl, 'tblGrid'), 'gridCol').map((c) => num(attr(c, 'w')) / EMU_PER_PT);
      const rows = byLocal(tbl, 'tr').map((tr) => ({
        h: num(attr(tr, 'h')) / EMU_PER_PT,
        cells: byLocal(tr, 'tc').map((tc) => textOf(one(tc, 'txBody'), ctx, false) ?? { anchor: 't' as const, paragraphs: [] }),
      }));
      out.push({ kind: 'table', ...t.map(box), columns, rows });
    } else if (el.local === 'grpSp') {
      const x = path(el, 'grpSpPr', 'xfrm');
      const outer = boxOf(x);
      const chOff = one(x, 'chOff');
      const chExt = one(x, 'chExt');
      let inner = identity;
      if (outer && chOff && chExt) {
        const cx = num(attr(chOff, 'x')) / EMU_PER_PT;
        const cy = num(attr(chOff, 'y')) / EMU_PER_PT;
        const sx = num(attr(chExt, 'cx')) ? outer.w / (num(attr(chExt, 'cx')) / EMU_PER_PT) : 1;
        const sy = num(attr(chExt, 'cy')) ? outer.h / (num(attr(chExt, 'cy')) / EMU_PER_PT) : 1;
        inner = { map: (b) => t.map({ x: outer.x + (b.x - cx) * sx, y: outer.y + (b.y - cy) * sy, w: b.w * sx, h: b.h * sy }) };
      }
      out.push(...(await itemsOf(el, ctx, inner)));
    }
  }
  return out;
}

function sizeOf(doc: El | null, style: string, fallback: number): number {
  const s = first(doc, style);
  const def = s ? first(s, 'defRPr') : null;
  return attr(def, 'sz') ? num(attr(def, 'sz')) / 100 : fallback;
}

/** Reads a deck; a slide that cannot be read stands as null in its place. */
export async function readDeck(bytes: ArrayBuffer | Uint8Array): Promise<{ deck: Deck; failed: number[] }> {
  const pkg = new Package(await JSZip.loadAsync(bytes));
  const presentation = await pkg.xml('ppt/presentation.xml');
  if (!presentation) throw new Error('the deck has no presentation part');
  const size = first(presentation, 'sldSz');
  const width = num(attr(size, 'cx'), 9_144_000) / EMU_PER_PT;
  const height = num(attr(size, 'cy'), 6_858_000) / EMU_PER_PT;
  const rels = await pkg.rels('ppt/presentation.xml');
  const themePart = [...rels.values()].find((r) => r.type.endsWith('/theme'))?.target;
  const theme = readTheme(themePart ? await pkg.xml(themePart) : null);
  const fonts = new Set<string>();
  const failed: number[] = [];
  const slides: Slide[] = [];
  const ids = all(presentation, 'sldId');
  for (let i = 0; i < ids.length; i++) {
    const number = i + 1;
    try {
      const rid = rAttr(ids[i], 'id');
      const part = rid ? rels.get(rid)?.target : undefined;
      const doc = part ? await pkg.xml(part) : null;
      if (!part || !doc || doc.local !== 'sld') throw new Error('missing slide part');
      const slideRels = await pkg.rels(part);
      const layoutPart = [...slideRels.values()].find((r) => r.type.endsWith('/slideLayout'))?.target;
      const layout = layoutPart ? await pkg.xml(layoutPart) : null;
      const masterPart = layoutPart ? [...(await pkg.rels(layoutPart)).values()].find((r) => r.type.endsWith('/slideMaster'))?.target : undefined;
      const master = masterPart ? await pkg.xml(masterPart) : null;
      const ctx: Context = {
        theme, fonts,
        layout: placeholdersOf(layout), master: placeholdersOf(master),
        titleSize: sizeOf(master, 'titleStyle', 32), bodySize: sizeOf(master, 'otherStyle', 18),
        media: async (id) => {
          const target = slideRels.get(id)?.target;
          const file = target ? pkg.zip.file(target) : null;
          const ext = (target?.split('.').pop() ?? '').toLowerCase();
          if (!file) return { src: null, format: 'missing' };
          if (!MIME[ext]) return { src: null, format: ext };
          return { src: `data:${MIME[ext]};base64,${await file.async('base64')}`, format: ext };
        },
      };
      const bgOf = (d: El | null) => {
        const bg = first(d, 'bg');
        return bg ? colorOf(one(bg, 'bgPr'), theme) : null;
      };
      const tree = first(doc, 'spTree');
      slides.push({
        number,
        hidden: attr(doc, 'show') === '0',
        background: bgOf(doc) ?? bgOf(layout) ?? bgOf(master) ?? '#ffffff',
        items: tree ? await itemsOf(tree, ctx, identity) : [],
      });
    } catch {
      failed.push(number);
      slides.push({ number, hidden: false, background: null, items: [] });
    }
  }
  return { deck: { width, height, slides, fonts: [...fonts] }, failed };
}

/** Open fonts drawn in place of the deck's: the metric-compatible ones, by lower-cased name. */
export const FONT_STAND_INS: Record<string, string> = {
  calibri: 'Carlito', 'calibri light': 'Carlito', cambria: 'Caladea', arial: 'Arimo', helvetica: 'Arimo', 'helvetica neue': 'Arimo',
  'times new roman': 'Tinos', times: 'Tinos',
  // The open fonts stand for themselves.
  carlito: 'Carlito', caladea: 'Caladea', arimo: 'Arimo', tinos: 'Tinos',
};

/** The face a run is drawn in, and the deck's fonts that have no open equivalent. */
export function fontPlan(fonts: string[]): { faceOf: (font: string) => string; missing: string[] } {
  const missing = fonts.filter((f) => f && !FONT_STAND_INS[f.toLowerCase()]);
  return { faceOf: (f) => FONT_STAND_INS[f.toLowerCase()] ?? 'Carlito', missing: [...new Set(missing)] };
}

/** The notice a deck shows when a font is drawn in another one. */
export function approximateNotice(missing: string[]): string | null {
  if (missing.length === 0) return null;
  return `Approximate layout — this deck uses ${missing.join(', ')} (no open equivalent); shown in Carlito.`;
}
