// The sources under an answer: a chip per cited source ("Decision",
// "Statute", "File", "Link"), the first few shown and the rest behind
// "+{count}". A decision opens the decision view and a file the document
// panel, both in a panel beside the conversation; statutes and links open in
// the system browser.
import { lazy, Suspense, useState } from 'react';
import { BookOpen, FileText, Gavel, Link2, X } from 'lucide-react';
import { Button } from '../kit/Button';
import { Sheet, SheetContent } from '../kit/Sheet';
import { Spinner } from '../kit/Spinner';
import { openExternal, opensOutside } from '../links/openExternal';
import { KIND_LABEL, pageText, SHOWN_CHIPS, sourcesTitle, type Citation } from './citations';

const LegalDecisionView = lazy(() => import('../viewers/LegalDecisionView').then((m) => ({ default: m.LegalDecisionView })));
const DocumentPanel = lazy(() => import('../viewers/DocumentPanel').then((m) => ({ default: m.DocumentPanel })));

const ICON = { decision: Gavel, statute: BookOpen, file: FileText, link: Link2 } as const;

export type Opened = Extract<Citation, { kind: 'decision' | 'file' }>;

/** Whether a source can be opened: a decision or file in the panel, a web link in the browser. */
export const opensSource = (c: Citation) => c.kind === 'decision' || c.kind === 'file' || opensOutside(c.kind === 'link' || c.kind === 'statute' ? c.url : null);

/** Opens a source: a decision or file through `inPanel`, a statute or link in the system browser. */
export function openSource(c: Citation, inPanel: (c: Opened) => void) {
  if (c.kind === 'decision' || c.kind === 'file') inPanel(c);
  else if (opensOutside(c.url)) void openExternal(c.url);
}

function SourceChip({ c, onOpen }: { c: Citation; onOpen: (c: Opened) => void }) {
  const Icon = ICON[c.kind];
  const page = pageText(c);
  return (
    <button type="button" data-slot="source-chip" data-kind={c.kind} disabled={!opensSource(c)} title={c.label}
      onClick={() => openSource(c, onOpen)}
      className="inline-flex h-6 max-w-72 items-center gap-1 rounded-full border border-line bg-deep px-2 text-[0.75rem] text-text outline-none hover:bg-surface-hover focus-visible:ring-2 focus-visible:ring-accent/60 disabled:cursor-default disabled:hover:bg-deep">
      <Icon className="size-3 shrink-0 text-text-tertiary" aria-hidden="true" />
      <span className="shrink-0 font-medium text-text-secondary">{KIND_LABEL[c.kind]}</span>
      <span className="truncate">{c.label}</span>
      {page && <span className="shrink-0 tabular-nums text-text-tertiary">{page}</span>}
    </button>
  );
}

/** What a chip opened, in the panel beside the conversation. */
export function SourcePanel({ opened, conversationId, onClose }: { opened: Opened | null; conversationId: string; onClose: () => void }) {
  const title = opened ? `${KIND_LABEL[opened.kind]}: ${opened.label}` : 'Source';
  return (
    <Sheet open={opened !== null} onOpenChange={(open) => !open && onClose()}>
      <SheetContent side="right" title={title} data-slot="source-panel" className="w-[min(44rem,92vw)]">
        <div className="flex shrink-0 items-center gap-2 border-b border-line px-4 py-2">
          <p className="min-w-0 flex-1 truncate font-medium">{opened?.label}</p>
          <Button size="icon-sm" variant="ghost" aria-label="Close" onClick={onClose}><X aria-hidden="true" /></Button>
        </div>
        <div className="min-h-0 flex-1">
          <Suspense fallback={<div className="flex h-full items-center justify-center"><Spinner /></div>}>
            {opened?.kind === 'decision' && <LegalDecisionView key={`${opened.id}:${opened.page ?? 1}`} id={opened.id} page={opened.page ?? 1} />}
            {opened?.kind === 'file' && (
              <DocumentPanel doc={{ source: 'chat-file', conversationId, id: opened.fileId, name: opened.label, mimeType: opened.mimeType }}
                target={opened.page ? { page: opened.page, ...(opened.quote ? { quote: opened.quote } : {}) } : undefined} />
            )}
          </Suspense>
        </div>
      </SheetContent>
    </Sheet>
  );
}

/** The chips of an answer's sources; `expanded` shows every one. */
export function SourceChips({ sources, conversationId, expanded, onExpand }: { sources: Citation[]; conversationId: string; expanded: boolean; onExpand: () => void }) {
  const [opened, setOpened] = useState<Opened | null>(null);
  if (sources.length === 0) return null;
  const shown = expanded ? sources : sources.slice(0, SHOWN_CHIPS);
  const more = sources.length - shown.length;
  return (
    <div data-slot="message-sources" className="flex flex-wrap items-center gap-1.5 text-[0.75rem] text-text-tertiary">
      <span>Source:</span>
      {shown.map((c, i) => <SourceChip key={i} c={c} onOpen={setOpened} />)}
      {more > 0 && <Button size="sm" variant="ghost" className="h-6 px-1.5 text-[0.75rem]" aria-label={sourcesTitle(sources.length)} onClick={onExpand}>+{more}</Button>}
      <SourcePanel opened={opened} conversationId={conversationId} onClose={() => setOpened(null)} />
    </div>
  );
}

/** The footer's "Sources" button: shows every source of the reply, or folds them again. */
export function SourcesButton({ count, expanded, onToggle }: { count: number; expanded: boolean; onToggle: () => void }) {
  if (count === 0) return null;
  return (
    <Button variant="ghost" size="sm" title={sourcesTitle(count)} aria-pressed={expanded} onClick={onToggle}>
      <BookOpen className="size-3.5" aria-hidden="true" />Sources
    </Button>
  );
}
