// The sources under an answer: a chip per cited source ("Decision",
// "Statute", "File", "Link"), the first few shown and the rest behind
// "+{count}". A decision opens the decision view and a file its viewer, both
// in the document panel beside the conversation; statutes and links open in
// the system browser.
import { BookOpen, FileText, Gavel, Link2 } from 'lucide-react';
import { Button } from '../kit/Button';
import { openInPanel } from '../chat/ui/docPane';
import { openExternal, opensOutside } from '../links/openExternal';
import { KIND_LABEL, pageText, SHOWN_CHIPS, sourcesTitle, type Citation } from './citations';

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

/** Shows a decision or a file of conversation `conversationId` in the document panel beside the conversation. */
export function openInChatPanel(conversationId: string, opened: Opened) {
  if (opened.kind === 'decision') {
    openInPanel(conversationId, { kind: 'decision', id: opened.id, label: opened.label, page: opened.page ?? 1 });
    return;
  }
  openInPanel(conversationId, {
    kind: 'file',
    doc: { source: 'chat-file', conversationId, id: opened.fileId, name: opened.label, mimeType: opened.mimeType },
    target: opened.page ? { page: opened.page, ...(opened.quote ? { quote: opened.quote } : {}) } : undefined,
  });
}

/** The chips of an answer's sources; `expanded` shows every one. */
export function SourceChips({ sources, conversationId, expanded, onExpand }: { sources: Citation[]; conversationId: string; expanded: boolean; onExpand: () => void }) {
  if (sources.length === 0) return null;
  const shown = expanded ? sources : sources.slice(0, SHOWN_CHIPS);
  const more = sources.length - shown.length;
  return (
    <div data-slot="message-sources" className="flex flex-wrap items-center gap-1.5 text-[0.75rem] text-text-tertiary">
      <span>Source:</span>
      {shown.map((c, i) => <SourceChip key={i} c={c} onOpen={(o) => openInChatPanel(conversationId, o)} />)}
      {more > 0 && <Button size="sm" variant="ghost" className="h-6 px-1.5 text-[0.75rem]" aria-label={sourcesTitle(sources.length)} onClick={onExpand}>+{more}</Button>}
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
