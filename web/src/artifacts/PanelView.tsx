// A panel ("view-spec" artifact): its small declarative tree checked, then
// drawn in the page from its live reads. A refused or too-big panel says
// why and offers to be rebuilt as a full live view.
import { useMemo, useState, type ReactNode } from 'react';
import { Button } from '../kit/Button';
import { Notice } from '../kit/Notice';
import { Spinner } from '../kit/Spinner';
import { checkPanel, type Panel, type PanelElement } from './panel';
import { readKey } from './viewGuard';
import { useViewData, type ViewTarget } from './viewData';
import { seedComposer } from './composerSeed';
import type { ViewResult } from './liveView';

const FORBIDDEN = new Set(['__proto__', 'constructor', 'prototype']);

/** Follows a dotted path into read data; undefined when any step is missing. */
export function pickPath(data: unknown, path: string | undefined): unknown {
  if (!path) return data;
  let v: unknown = data;
  for (const seg of path.split('.')) {
    if (FORBIDDEN.has(seg) || v === null || typeof v !== 'object') return undefined;
    v = Array.isArray(v) ? v[Number(seg)] : (v as Record<string, unknown>)[seg];
  }
  return v;
}

const show = (v: unknown) => (v === null || v === undefined ? '—' : typeof v === 'object' ? JSON.stringify(v) : String(v));

export function rebuildText(title: string): string {
  return `Rebuild the "${title}" panel as a full live view (an "app" artifact) so I can open and work in it.`;
}

export default function PanelView({ source, title, target }: { source: string; title: string; target: ViewTarget | null }) {
  const checked = useMemo(() => checkPanel(source), [source]);
  const [showSource, setShowSource] = useState(false);
  if (!checked.ok) {
    return (
      <div className="flex flex-col gap-2 p-3" data-slot="panel-refused">
        <Notice tone={checked.tooBig ? 'warning' : 'error'} title={checked.tooBig ? 'This is bigger than a panel.' : `This panel couldn't be read (${checked.message}).`}
          actions={<>
            <Button size="sm" variant="secondary" onClick={() => seedComposer(rebuildText(title))}>Open as a full view</Button>
            <Button size="sm" variant="ghost" onClick={() => setShowSource((s) => !s)}>Show the panel source</Button>
          </>}>
          {checked.tooBig ? checked.message : null}
        </Notice>
        {showSource && <pre className="max-h-80 overflow-auto rounded-[var(--wendral-radius)] border border-line bg-deep p-3 font-mono text-[0.8125rem]"><code>{source}</code></pre>}
      </div>
    );
  }
  return <PanelBody panel={checked.panel} source={source} target={target} />;
}

function PanelBody({ panel, source, target }: { panel: Panel; source: string; target: ViewTarget | null }) {
  const hasReads = Object.keys(panel.reads ?? {}).length > 0;
  const data = useViewData(target ?? { conversationId: '', viewId: '' }, source, hasReads && target !== null);
  const byRead = useMemo(() => {
    const results = new Map<string, ViewResult>((data.results ?? []).map((r) => [r.key, r]));
    const out: Record<string, ViewResult | undefined> = {};
    for (const [name, r] of Object.entries(panel.reads ?? {})) {
      const path = Array.isArray(r.path) ? r.path : r.path.split('.');
      out[name] = results.get(readKey({ integration: r.integration, ...(r.role ? { role: r.role } : {}), path, args: (r.args ?? {}) as Record<string, unknown> }));
    }
    return out;
  }, [data.results, panel.reads]);
  if (hasReads && !data.results) {
    return data.error
      ? <Notice tone="error" className="m-3" title="This panel couldn't be drawn." actions={<Button size="sm" variant="secondary" onClick={data.refresh}>Try again</Button>} />
      : <p className="flex items-center gap-2 p-3 text-text-secondary"><Spinner />Building panel…</p>;
  }
  const draw = (id: string, depth: number): ReactNode => {
    const el = panel.elements[id];
    return <Element key={id} el={el} panel={panel} reads={byRead} draw={(c) => draw(c, depth + 1)} />;
  };
  return <div data-slot="panel" className="p-3">{draw(panel.root, 0)}</div>;
}

function valueOf(reads: Record<string, ViewResult | undefined>, read: unknown, pick: unknown): { value: unknown; failed: boolean } {
  const r = typeof read === 'string' ? reads[read] : undefined;
  if (!r || !r.ok) return { value: undefined, failed: true };
  return { value: pickPath(r.data, typeof pick === 'string' ? pick : undefined), failed: false };
}

function Element({ el, panel, reads, draw }: { el: PanelElement; panel: Panel; reads: Record<string, ViewResult | undefined>; draw: (id: string) => ReactNode }) {
  const p = el.props;
  const s = (k: string) => (typeof p[k] === 'string' ? (p[k] as string) : undefined);
  switch (el.type) {
    case 'view:panel':
      return (
        <section data-slot="panel-card" className="flex flex-col gap-3 rounded-[var(--wendral-radius)] border border-line bg-surface p-4">
          {(s('title') || s('subtitle')) && (
            <header>
              {s('title') && <h3 className="font-semibold">{s('title')}</h3>}
              {s('subtitle') && <p className="text-[0.8125rem] text-text-secondary">{s('subtitle')}</p>}
            </header>
          )}
          {(el.children ?? []).map(draw)}
        </section>
      );
    case 'view:stat': {
      const { value, failed } = valueOf(reads, p.read, p.pick);
      return (
        <div data-slot="panel-stat">
          <p className="text-[0.8125rem] text-text-secondary">{s('label')}</p>
          <p className="text-2xl font-semibold tabular-nums">{failed ? '—' : show(value)}{s('unit') ? <span className="ml-1 text-base font-normal text-text-secondary">{s('unit')}</span> : null}</p>
        </div>
      );
    }
    case 'view:list': {
      const { value } = valueOf(reads, p.read, p.pick);
      const items = Array.isArray(value) ? value.slice(0, typeof p.limit === 'number' ? p.limit : 10) : [];
      return (
        <div data-slot="panel-list">
          {s('title') && <p className="mb-1 font-medium">{s('title')}</p>}
          {items.length === 0 ? <p className="text-text-tertiary">Nothing to show.</p> : (
            <ul className="flex flex-col divide-y divide-line">
              {items.map((it, i) => (
                <li key={i} className="py-1.5">
                  <p>{show(pickPath(it, s('primary')))}</p>
                  {s('secondary') && <p className="text-[0.8125rem] text-text-secondary">{show(pickPath(it, s('secondary')))}</p>}
                </li>
              ))}
            </ul>
          )}
        </div>
      );
    }
    case 'view:properties': {
      const { value } = valueOf(reads, p.read, p.pick);
      return (
        <dl data-slot="panel-properties" className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
          {(p.items as Array<{ label: string; field: string }>).map((it) => (
            <div key={it.label} className="contents">
              <dt className="text-text-secondary">{it.label}</dt>
              <dd>{show(pickPath(value, it.field))}</dd>
            </div>
          ))}
        </dl>
      );
    }
    case 'view:text':
      return <p data-slot="panel-text" className="whitespace-pre-wrap">{s('text')}</p>;
    case 'view:ask': {
      const prompt = panel.intents?.[s('intent') ?? '']?.prompt;
      return <div><Button size="sm" variant="secondary" onClick={() => prompt && seedComposer(prompt)}>{s('label')}</Button></div>;
    }
    default:
      return null;
  }
}
