// A live view ("app" artifact) in its frame: the view shell served from the
// view origin under a fresh token, the source checked by the guard first,
// its data read through the cloud and pushed in, its state kept in sync,
// and its height, errors, intents and writes taken only from this frame.
import { useEffect, useMemo, useRef, useState } from 'react';
import { RefreshCw } from 'lucide-react';
import { Button } from '../kit/Button';
import { Notice } from '../kit/Notice';
import { Spinner } from '../kit/Spinner';
import { cn } from '../kit/cn';
import { log } from '../lib/log';
import { useStore } from '../lib/store';
import { session } from '../session/session';
import { theme, themeName } from '../theme/theme';
import { FRAME_ERROR_TEXT, IntentBudget, fixThisText, isPartial, queryErrorText, readShellMessage, readStateWrite, viewToken, type ViewResult } from './liveView';
import { guardViewSource } from './viewGuard';
import { queryErrorCode, stateApi, useViewData, type ViewTarget } from './viewData';
import { ViewStateSync, toShellDocuments, type SaveStatus, type ShellDocument } from './viewState';
import { viewOrigin, viewShellUrl } from './viewOrigin';
import { seedComposer } from './composerSeed';

const MIN_HEIGHT = 160;
const MAX_HEIGHT = 600;
const DENSITY: Record<string, number> = { compact: 0.85, regular: 1, spacious: 1.18 };
const RADIUS: Record<string, number> = { square: 0.2, soft: 1, pillow: 1.6 };

/** True once the element has come within 200 px of the viewport. */
function useNear<T extends Element>(): [React.RefObject<T | null>, boolean] {
  const ref = useRef<T>(null);
  const [near, setNear] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el || near) return;
    const io = new IntersectionObserver((entries) => { if (entries.some((e) => e.isIntersecting)) setNear(true); }, { rootMargin: '200px' });
    io.observe(el);
    return () => io.disconnect();
  }, [near]);
  return [ref, near];
}

function relative(at: number): string {
  const s = Math.max(0, Math.round((Date.now() - at) / 1_000));
  if (s < 60) return 'just now';
  const m = Math.round(s / 60);
  if (m < 60) return `${m} min ago`;
  const h = Math.round(m / 60);
  return h < 24 ? `${h} h ago` : new Date(at).toLocaleDateString();
}

export interface ViewFrameProps {
  source: string;
  title: string;
  target: ViewTarget | null;
  fill?: boolean;
  className?: string;
  /** The view rendered, failed in its frame, or was refused before it could run. */
  onReady?: () => void;
}

export function ViewFrame({ source, title, target, fill = false, className, onReady }: ViewFrameProps) {
  const [host, near] = useNear<HTMLDivElement>();
  const token = useMemo(() => viewToken(), []);
  const guard = useMemo(() => guardViewSource(source), [source]);
  const ready = near && token !== null && guard.ok && target !== null;
  const refused = token === null || !guard.ok;
  useEffect(() => {
    if (refused) onReady?.();
  }, [refused, onReady]);
  return (
    <div ref={host} data-slot="view-host" className={cn('flex flex-col', fill && 'h-full min-h-0', className)}>
      {token === null ? (
        <Notice tone="error" title="This view can't run in this version of the app." />
      ) : !guard.ok ? (
        <Notice tone="error" title="This view can't run." data-slot="view-guard-refused"
          actions={<Button size="sm" variant="secondary" onClick={() => seedComposer(fixThisText(guard.code, guard.message, guard))}>Fix this</Button>}>
          {guard.message}
        </Notice>
      ) : ready ? (
        <LiveFrame source={source} title={title} target={target} token={token} fill={fill} documents={guard.documents} intents={guard.intents} onRendered={onReady} />
      ) : (
        <div className={cn('flex items-center justify-center gap-2 text-text-secondary', fill ? 'h-full' : 'h-[160px]')}><Spinner />Building view…</div>
      )}
    </div>
  );
}

interface LiveFrameProps {
  source: string;
  title: string;
  target: ViewTarget;
  token: string;
  fill: boolean;
  documents: Array<{ scope: 'shared' | 'personal' | 'each'; docKey: string }>;
  intents: Array<{ id: string; prompt?: string }>;
  onRendered?: () => void;
}

function LiveFrame({ source, title, target, token, fill, documents, intents, onRendered }: LiveFrameProps) {
  const frame = useRef<HTMLIFrameElement>(null);
  const data = useViewData(target, source, true);
  const t = useStore(theme, (s) => s);
  const name = themeName(t);
  const appearance = { density: DENSITY[t.density] ?? 1, radius: RADIUS[t.radius] ?? 1 };
  const me = useStore(session, (s) => s.member);
  const [height, setHeight] = useState(MIN_HEIGHT);
  const [rendered, setRendered] = useState(false);
  useEffect(() => {
    if (rendered) onRendered?.();
  }, [rendered, onRendered]);
  const [frameError, setFrameError] = useState<{ code: string; message: string } | null>(null);
  const [save, setSave] = useState<SaveStatus>('idle');
  const [lost, setLost] = useState(false);
  const budget = useRef(new IntentBudget());
  const shellReady = useRef(false);
  const sync = useRef<ViewStateSync | null>(null);
  const latest = useRef({ results: data.results, name, appearance });
  latest.current = { results: data.results, name, appearance };

  const post = (message: Record<string, unknown>) => frame.current?.contentWindow?.postMessage({ ...message, token }, '*');

  // One state bridge per mounted frame; it is detached when the frame goes.
  useEffect(() => {
    if (documents.length === 0) return;
    const s = new ViewStateSync(stateApi(target), {
      push: (docs) => post({ type: 'wendral-view:state/push', documents: docs }),
      refused: (w) => {
        post({ type: 'wendral-view:state/push', documents: [{ scope: w.scope, docKey: w.docKey, version: -1, entries: {}, refused: true } satisfies ShellDocument] });
        if (!frame.current) setLost(true);
      },
      status: setSave,
      log: (m, d) => log.info(m, d),
    }, (docs) => toShellDocuments(docs.filter((d) => documents.some((x) => x.scope === d.scope && x.docKey === d.docKey)), me?.id ?? null, (id) => (id === me?.id ? me?.displayName ?? undefined : undefined)));
    sync.current = s;
    return () => {
      s.detach();
      sync.current = null;
    };
    // The bridge belongs to this frame and this view, not to each render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [target.conversationId, target.viewId, target.artifactId]);

  // Shared and per-person documents are read again every 10 s while the window is in use.
  useEffect(() => {
    if (!documents.some((d) => d.scope !== 'personal')) return;
    const h = setInterval(() => {
      if (document.visibilityState === 'visible' && document.hasFocus() && sync.current?.hasLoaded) void sync.current.read();
    }, 10_000);
    return () => clearInterval(h);
  }, [documents]);

  const render = () => {
    const { results, name: n, appearance: a } = latest.current;
    post({ type: 'wendral-view:render', source, results: results ?? [], theme: n, fill, appearance: a, state: documents.length ? null : undefined });
    if (documents.length && sync.current) {
      void sync.current.read().then((ok) => { if (!ok) post({ type: 'wendral-view:state/unavailable' }); });
    }
  };

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (!frame.current || event.source !== frame.current.contentWindow) return;
      const msg = readShellMessage(event.data, token);
      if (!msg) return;
      switch (msg.type) {
        case 'ready':
          // A frame that boots again starts afresh: budgets, selection, state.
          shellReady.current = true;
          budget.current.reset();
          setRendered(false);
          setFrameError(null);
          render();
          break;
        case 'rendered':
          setRendered(true);
          break;
        case 'height':
          if (!fill) {
            const next = Math.min(Math.max(msg.height, MIN_HEIGHT), MAX_HEIGHT);
            requestAnimationFrame(() => setHeight((h) => (Math.abs(h - next) > 1 ? next : h)));
          }
          break;
        case 'error':
          log.warn('[view] frame error', { code: msg.code, message: msg.message });
          setFrameError({ code: msg.code, message: msg.message });
          setRendered(true);
          break;
        case 'intent': {
          if (!budget.current.take(msg.method)) {
            log.info('[view] intent over budget');
            break;
          }
          if (msg.method === 'ui/message') {
            const declared = intents.find((i) => i.id === msg.intentId);
            if (declared?.prompt) seedComposer(declared.prompt);
          }
          window.dispatchEvent(new CustomEvent('wendral:view-selection', {
            detail: { title, conversationId: target.conversationId, viewId: target.viewId, selection: msg.method === 'ui/message' ? (msg.ref ? [msg.ref] : []) : msg.selection },
          }));
          break;
        }
        case 'state/write': {
          if (target.preview) {
            const raw = msg.raw as { params?: { scope?: string; docKey?: string } };
            log.info('[view] state write refused', 'a preview does not write');
            if (raw.params?.scope && raw.params.docKey) post({ type: 'wendral-view:state/push', documents: [{ scope: raw.params.scope, docKey: raw.params.docKey, version: -1, entries: {}, refused: true }] });
            break;
          }
          const w = readStateWrite(msg.raw, documents);
          if (!w) {
            log.info('[view] state write for an undeclared document ignored');
            break;
          }
          if ('refused' in w) {
            log.info('[view] state write refused', w.refused);
            post({ type: 'wendral-view:state/push', documents: [{ scope: w.scope, docKey: w.docKey, version: -1, entries: {}, refused: true }] });
            break;
          }
          sync.current?.write(w.write);
          break;
        }
        case 'state/dropped':
          setLost(true);
          break;
      }
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [token, fill, source, documents, intents, target]);

  // New answers and theme changes go to a frame that is up.
  useEffect(() => {
    if (shellReady.current && data.results) post({ type: 'wendral-view:results', results: data.results });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [data.results]);
  useEffect(() => {
    if (shellReady.current) post({ type: 'wendral-view:theme', theme: name, appearance });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [name, appearance.density, appearance.radius]);

  const queryError = data.error ? queryErrorText(queryErrorCode(data.error), target.inChannel === true) : null;
  const fatal = frameError && frameError.code !== 'query_failed' ? frameError : null;
  return (
    <div className={cn('flex flex-col gap-1.5', fill && 'h-full min-h-0')}>
      {fatal && (
        <Notice tone="error" title="This view can't run." data-slot="view-error"
          actions={<Button size="sm" variant="secondary" onClick={() => seedComposer(fixThisText(fatal.code, fatal.message))}>Fix this</Button>}>
          {FRAME_ERROR_TEXT[fatal.code] ?? fatal.message}
          {FRAME_ERROR_TEXT[fatal.code] && fatal.message ? <span className="block text-[0.8125rem] text-text-tertiary">{fatal.message}</span> : null}
        </Notice>
      )}
      {queryError && !data.results && (
        <Notice tone="error" title="This view can't run." data-slot="view-query-error"
          actions={queryError.retryable ? <Button size="sm" variant="secondary" onClick={data.refresh}>Refresh</Button> : undefined}>
          {queryError.detail}
        </Notice>
      )}
      <div className={cn('relative', fill && 'min-h-0 flex-1')}>
        <iframe
          ref={frame}
          data-slot="view-frame"
          title={title}
          sandbox="allow-scripts"
          referrerPolicy="no-referrer"
          src={viewShellUrl(viewOrigin(), token)}
          className={cn('block w-full rounded-[var(--wendral-radius)] border-0 bg-transparent', fill && 'h-full', fatal && 'hidden')}
          style={fill ? undefined : { height }}
        />
        {!rendered && (
          <div className="absolute inset-0 flex items-center justify-center gap-2 bg-surface text-text-secondary">
            <Spinner />{data.results ? 'Building view…' : 'Loading view…'}
          </div>
        )}
      </div>
      <StatusLine data={data} frameError={frameError} save={save} lost={lost} documents={documents} />
    </div>
  );
}

function StatusLine({ data, frameError, save, lost, documents }: { data: ReturnType<typeof useViewData>; frameError: { code: string } | null; save: SaveStatus; lost: boolean; documents: Array<{ scope: string }> }) {
  const results: ViewResult[] = data.results ?? [];
  const parts: string[] = [];
  if (data.fetching) parts.push('Refreshing…');
  else if (results.some((r) => !r.ok) || frameError?.code === 'query_failed') parts.push('Some data couldn\'t be read.');
  else if (results.some(isPartial)) parts.push('Some results are partial.');
  else if (data.at) parts.push(`Updated ${relative(data.at)}.`);
  const snap = data.snapshot;
  if (snap?.stopped) parts.push('Stopped — the owner left the organization.');
  else if (snap?.lastRunFailed) parts.push('Last scheduled refresh failed.');
  if (snap?.cadence) parts.push(`${snap.cadence}.`);
  if (snap?.scheduleOwner && !data.fresh) parts.push('As seen by the schedule owner.');
  const audience = documents.some((d) => d.scope === 'shared')
    ? 'Everyone who can open this sees what you enter here, and your name.'
    : documents.some((d) => d.scope === 'each') ? 'One answer per person.' : documents.length ? 'Only you see what you enter here.' : null;
  const saving = save === 'saving' ? 'Saving…' : save === 'not_saved' ? 'Not saved.' : save === 'saved' ? 'Saved.' : null;
  return (
    <div data-slot="view-status" className="flex flex-wrap items-center gap-x-2 gap-y-1 text-[0.8125rem] text-text-tertiary">
      <span className="min-w-0 flex-1">{parts.join(' ')}</span>
      {audience && <span>{audience}</span>}
      {saving && <span data-slot="view-save-status">{saving}</span>}
      {lost && <span className="text-warning">What you typed before this view finished loading wasn't saved. Please enter it again.</span>}
      <Button size="sm" variant="ghost" onClick={data.refresh} disabled={data.fetching}><RefreshCw aria-hidden="true" />Refresh</Button>
    </div>
  );
}
