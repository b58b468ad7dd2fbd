// The slide viewer: a deck read in the page and each slide drawn as SVG in
// the metric-compatible open fonts (Carlito, Caladea, Arimo, Tinos, from
// the page's assets), with slide navigation, all slides, zoom and a notice
// when a font has no open equivalent.
import { useEffect, useMemo, useState, type CSSProperties } from 'react';
import { ChevronLeft, ChevronRight, LayoutGrid, Maximize, ZoomIn, ZoomOut } from 'lucide-react';
import { Button } from '../kit/Button';
import { Notice } from '../kit/Notice';
import { Spinner } from '../kit/Spinner';
import { Hint } from '../kit/Tooltip';
import { cn } from '../kit/cn';
import carlito400 from '@fontsource/carlito/files/carlito-latin-400-normal.woff2?url';
import carlito700 from '@fontsource/carlito/files/carlito-latin-700-normal.woff2?url';
import carlitoExt400 from '@fontsource/carlito/files/carlito-latin-ext-400-normal.woff2?url';
import carlitoExt700 from '@fontsource/carlito/files/carlito-latin-ext-700-normal.woff2?url';
import caladea400 from '@fontsource/caladea/files/caladea-latin-400-normal.woff2?url';
import caladea700 from '@fontsource/caladea/files/caladea-latin-700-normal.woff2?url';
import caladeaExt400 from '@fontsource/caladea/files/caladea-latin-ext-400-normal.woff2?url';
import arimo400 from '@fontsource/arimo/files/arimo-latin-400-normal.woff2?url';
import arimo700 from '@fontsource/arimo/files/arimo-latin-700-normal.woff2?url';
import arimoExt400 from '@fontsource/arimo/files/arimo-latin-ext-400-normal.woff2?url';
import tinos400 from '@fontsource/tinos/files/tinos-latin-400-normal.woff2?url';
import tinos700 from '@fontsource/tinos/files/tinos-latin-700-normal.woff2?url';
import tinosExt400 from '@fontsource/tinos/files/tinos-latin-ext-400-normal.woff2?url';
import type { OfficeViewerProps } from './officeProps';
import { approximateNotice, fontPlan, readDeck, type Deck, type Slide, type SlideItem, type TextBody } from './pptxModel';

const LATIN_EXT = 'U+0100-02AF, U+0304, U+0308, U+0329, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF';
const FACES: Array<[string, string, string, string?]> = [
  ['Carlito', carlito400, '400'], ['Carlito', carlito700, '700'], ['Carlito', carlitoExt400, '400', LATIN_EXT], ['Carlito', carlitoExt700, '700', LATIN_EXT],
  ['Caladea', caladea400, '400'], ['Caladea', caladea700, '700'], ['Caladea', caladeaExt400, '400', LATIN_EXT],
  ['Arimo', arimo400, '400'], ['Arimo', arimo700, '700'], ['Arimo', arimoExt400, '400', LATIN_EXT],
  ['Tinos', tinos400, '400'], ['Tinos', tinos700, '700'], ['Tinos', tinosExt400, '400', LATIN_EXT],
];
let fontsAdded: Promise<void> | null = null;

/** Adds the open faces to the document once; each loads when text first needs it. */
function addFonts(): Promise<void> {
  fontsAdded ??= (async () => {
    if (typeof FontFace === 'undefined') return;
    const faces = FACES.map(([family, url, weight, range]) => new FontFace(family, `url(${url})`, { weight, ...(range ? { unicodeRange: range } : {}) }));
    for (const f of faces) document.fonts.add(f);
    await Promise.all(faces.filter((f) => !f.unicodeRange || f.unicodeRange === 'U+0-10FFFF').map((f) => f.load().catch(() => undefined)));
  })();
  return fontsAdded;
}

const ZOOMS = [0.5, 0.75, 1, 1.25, 1.5, 2];

export default function PptxViewer({ bytes, name }: OfficeViewerProps) {
  const [read, setRead] = useState<{ deck: Deck; failed: number[] } | null>(null);
  const [error, setError] = useState(false);
  const [current, setCurrent] = useState(0);
  const [all, setAll] = useState(false);
  const [zoom, setZoom] = useState<number | null>(null);
  useEffect(() => {
    let live = true;
    Promise.all([readDeck(bytes), addFonts()]).then(([r]) => { if (live) setRead(r); }, () => { if (live) setError(true); });
    return () => {
      live = false;
    };
  }, [bytes]);
  const plan = useMemo(() => fontPlan(read?.deck.fonts ?? []), [read]);
  // The engine could not read the package at all: the panel shows what stands in.
  if (error) throw new Error(`[slides] ${name} could not be read`);
  if (!read) return <div className="flex h-full items-center justify-center gap-2 text-text-secondary"><Spinner />Loading document…</div>;
  const { deck, failed } = read;
  const total = deck.slides.length;
  const slide = deck.slides[Math.min(current, total - 1)];
  const notice = approximateNotice(plan.missing);
  const go = (n: number) => setCurrent(Math.max(0, Math.min(total - 1, n)));
  return (
    <div data-slot="slide-viewer" className="flex h-full min-h-0 flex-col" onKeyDown={(e) => {
      if (e.key === 'ArrowRight' || e.key === 'PageDown') go(current + 1);
      if (e.key === 'ArrowLeft' || e.key === 'PageUp') go(current - 1);
    }} tabIndex={0}>
      <div className="flex items-center gap-1 border-b border-line px-2 py-1.5">
        <Hint label="Previous slide"><Button size="icon-sm" variant="ghost" aria-label="Previous slide" disabled={current === 0} onClick={() => go(current - 1)}><ChevronLeft aria-hidden="true" /></Button></Hint>
        <span data-slot="slide-position" className="min-w-16 text-center text-[0.8125rem] tabular-nums">{total === 0 ? '0 / 0' : `${current + 1} / ${total}`}</span>
        <Hint label="Next slide"><Button size="icon-sm" variant="ghost" aria-label="Next slide" disabled={current >= total - 1} onClick={() => go(current + 1)}><ChevronRight aria-hidden="true" /></Button></Hint>
        <Button size="sm" variant={all ? 'secondary' : 'ghost'} onClick={() => setAll((a) => !a)}><LayoutGrid aria-hidden="true" />All slides</Button>
        <span className="flex-1" />
        <Hint label="Zoom out"><Button size="icon-sm" variant="ghost" aria-label="Zoom out" onClick={() => setZoom((z) => ZOOMS[Math.max(0, ZOOMS.indexOf(z ?? 1) - 1)] ?? 1)}><ZoomOut aria-hidden="true" /></Button></Hint>
        <span className="w-12 text-center text-[0.8125rem] tabular-nums">{zoom === null ? 'Fit' : `${Math.round(zoom * 100)}%`}</span>
        <Hint label="Zoom in"><Button size="icon-sm" variant="ghost" aria-label="Zoom in" onClick={() => setZoom((z) => ZOOMS[Math.min(ZOOMS.length - 1, ZOOMS.indexOf(z ?? 1) + 1)] ?? 1)}><ZoomIn aria-hidden="true" /></Button></Hint>
        <Hint label="Zoom to fit"><Button size="icon-sm" variant="ghost" aria-label="Zoom to fit" onClick={() => setZoom(null)}><Maximize aria-hidden="true" /></Button></Hint>
      </div>
      {notice && <Notice tone="info" className="m-2" data-slot="slide-approximate">{notice}</Notice>}
      <div className="min-h-0 flex-1 overflow-auto bg-deep p-4">
        {all ? (
          <ol data-slot="slide-grid" className="grid grid-cols-[repeat(auto-fill,minmax(12rem,1fr))] gap-3">
            {deck.slides.map((s, i) => (
              <li key={s.number}>
                <button type="button" className={cn('block w-full rounded-[var(--wendral-radius)] border border-line bg-surface p-1 text-left outline-none focus-visible:ring-2 focus-visible:ring-accent', i === current && 'border-accent')}
                  aria-label={s.hidden ? `Slide ${s.number}, hidden in the slideshow` : `Slide ${s.number}`} onClick={() => { setCurrent(i); setAll(false); }}>
                  <SlideView deck={deck} slide={s} failed={failed.includes(s.number)} faceOf={plan.faceOf} />
                  <span className={cn('mt-1 block text-[0.75rem] text-text-secondary', s.hidden && 'italic')}>{s.hidden ? `Slide ${s.number}, hidden in the slideshow` : `Slide ${s.number}`}</span>
                </button>
              </li>
            ))}
          </ol>
        ) : slide ? (
          <div className="mx-auto" style={zoom === null ? { maxWidth: '100%' } : { width: `${deck.width * zoom * (4 / 3)}px` }}>
            <SlideView deck={deck} slide={slide} failed={failed.includes(slide.number)} faceOf={plan.faceOf} label={slide.hidden ? `Slide ${slide.number}, hidden in the slideshow` : `Slide ${slide.number}`} />
          </div>
        ) : null}
      </div>
    </div>
  );
}

function SlideView({ deck, slide, failed, faceOf, label }: { deck: Deck; slide: Slide; failed: boolean; faceOf: (f: string) => string; label?: string }) {
  if (failed) {
    return <div className="flex aspect-video items-center justify-center bg-surface text-text-secondary" data-slot="slide-failed">This slide can't be shown.</div>;
  }
  return (
    <svg data-slot="slide" viewBox={`0 0 ${deck.width} ${deck.height}`} role="img" aria-label={label ?? `Slide ${slide.number}`} className="block h-auto w-full shadow-sm" preserveAspectRatio="xMidYMid meet">
      <rect x={0} y={0} width={deck.width} height={deck.height} fill={slide.background ?? '#ffffff'} />
      {slide.items.map((item, i) => <Item key={i} item={item} faceOf={faceOf} />)}
    </svg>
  );
}

function Item({ item, faceOf }: { item: SlideItem; faceOf: (f: string) => string }) {
  const { x, y, w, h } = item;
  if (item.kind === 'picture') {
    if (!item.src) {
      return (
        <g data-slot="slide-picture-missing">
          <rect x={x} y={y} width={w} height={h} fill="#f1f1f1" stroke="#c8c8c8" />
          <text x={x + w / 2} y={y + h / 2} textAnchor="middle" dominantBaseline="middle" fontSize={Math.min(14, h / 4)} fill="#777" fontFamily="Carlito, sans-serif">{item.format.toUpperCase()} picture</text>
        </g>
      );
    }
    return <image href={item.src} x={x} y={y} width={w} height={h} preserveAspectRatio="none" />;
  }
  if (item.kind === 'table') {
    let top = y;
    return (
      <g data-slot="slide-table">
        {item.rows.map((row, r) => {
          let left = x;
          const rowTop = top;
          top += row.h;
          return row.cells.map((cell, c) => {
            const cw = item.columns[c] ?? w / Math.max(1, row.cells.length);
            const cellLeft = left;
            left += cw;
            return (
              <g key={`${r}-${c}`}>
                <rect x={cellLeft} y={rowTop} width={cw} height={row.h} fill={r === 0 ? '#e8edf6' : '#ffffff'} stroke="#9aa7bd" strokeWidth={0.75} />
                <Text body={cell} x={cellLeft} y={rowTop} w={cw} h={row.h} faceOf={faceOf} pad={4} />
              </g>
            );
          });
        })}
      </g>
    );
  }
  const stroke = item.line ?? 'none';
  const fill = item.fill ?? 'none';
  const shape = item.geometry === 'ellipse'
    ? <ellipse cx={x + w / 2} cy={y + h / 2} rx={w / 2} ry={h / 2} fill={fill} stroke={stroke} />
    : <rect x={x} y={y} width={w} height={h} rx={item.geometry === 'roundRect' ? Math.min(w, h) * 0.16 : 0} fill={fill} stroke={stroke} />;
  return <g data-slot="slide-shape">{shape}{item.text && <Text body={item.text} x={x} y={y} w={w} h={h} faceOf={faceOf} pad={7.2} />}</g>;
}

const JUSTIFY: Record<TextBody['anchor'], CSSProperties['justifyContent']> = { t: 'flex-start', ctr: 'center', b: 'flex-end' };
const ALIGN: Record<string, CSSProperties['textAlign']> = { l: 'left', ctr: 'center', r: 'right', just: 'justify' };

/** Text boxes wrap as the page lays them out, in the open stand-in of each run's font. */
function Text({ body, x, y, w, h, faceOf, pad }: { body: TextBody; x: number; y: number; w: number; h: number; faceOf: (f: string) => string; pad: number }) {
  return (
    <foreignObject x={x} y={y} width={w} height={h}>
      <div style={{ display: 'flex', flexDirection: 'column', justifyContent: JUSTIFY[body.anchor], height: '100%', boxSizing: 'border-box', padding: `${pad / 2}px ${pad}px`, color: '#000', overflow: 'hidden' }}>
        {body.paragraphs.map((p, i) => (
          <p key={i} style={{ margin: 0, textAlign: ALIGN[p.align], lineHeight: 1.2, whiteSpace: 'pre-wrap', overflowWrap: 'break-word', minHeight: '1em' }}>
            {p.runs.map((r, k) => (
              <span key={k} style={{ fontFamily: `"${faceOf(r.font)}", sans-serif`, fontSize: `${r.size}px`, fontWeight: r.bold ? 700 : 400, fontStyle: r.italic ? 'italic' : 'normal', color: r.color ?? undefined }}>{r.text}</span>
            ))}
          </p>
        ))}
      </div>
    </foreignObject>
  );
}
