// The side panel on the right of the chat page: the conversation's files by
// tab and name, each opened in the document panel or saved, copied, kept in
// the organisation's files or deleted; or the artifacts its answers
// delivered. Either has the divider that sets the panel's width.
import { useMemo, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { FileText, Image as ImageIcon, MoreHorizontal, Shapes, X } from 'lucide-react';
import { Button } from '../../kit/Button';
import { Input } from '../../kit/Input';
import { Spinner } from '../../kit/Spinner';
import { EmptyState } from '../../kit/EmptyState';
import { ConfirmDialog } from '../../kit/Dialog';
import { Tabs, TabsList, TabsTrigger } from '../../kit/Tabs';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from '../../kit/DropdownMenu';
import { toast } from '../../lib/toast';
import { queryClient } from '../../gateway/queryClient';
import { fileActions } from '../../myfiles/data';
import { formatSize, isTextLike } from '../../myfiles/model';
import { downloadChatFile, saveChatFile } from '../../uploads/saves';
import type { Message } from '../types';
import { usePaneDrag } from './paneDrag';
import { openInPanel, runArtifactsOf, storeFilesWidth, toggleArtifactsPanel, toggleFilesPanel, type RunArtifact } from './docPane';
import { openRunArtifact } from './MessageFiles';
import {
  clampFilesWidth, conversationArtifacts, conversationFilesKey, fetchConversationFiles, fileGroup, filterArtifacts, filterFiles, filterRunArtifacts, FILES_MAX, FILES_MIN,
  type ConversationFile, type FilesTab,
} from './filesPane';

/** Copies a text file's text, and of any other file its name, which is what a paste elsewhere can use. */
async function copyFile(conversationId: string, f: ConversationFile): Promise<void> {
  const textual = isTextLike({ source: f.source ?? 'upload', contentType: f.mimeType, name: f.name });
  const value = textual ? new TextDecoder().decode(await downloadChatFile(conversationId, f.id)) : f.name;
  await navigator.clipboard.writeText(value);
}

function FileRowView({ f, conversationId, onDelete }: { f: ConversationFile; conversationId: string; onDelete: (f: ConversationFile) => void }) {
  const open = () => openInPanel(conversationId, { kind: 'file', doc: { source: 'chat-file', conversationId, id: f.id, name: f.name, mimeType: f.mimeType, size: f.size } });
  const Icon = fileGroup(f) === 'images' ? ImageIcon : FileText;
  return (
    <li data-slot="chat-files-row" data-file-id={f.id} className="group flex items-center gap-2 rounded-[var(--wendral-radius)] px-2 py-1.5 hover:bg-surface-hover">
      <Icon className="size-4 shrink-0 text-text-tertiary" aria-hidden="true" />
      <div className="min-w-0 flex-1">
        <p data-slot="chat-files-name" title={f.name} className="truncate text-[0.8125rem]">{f.name}</p>
        {f.size !== undefined && <p className="text-[0.6875rem] text-text-tertiary">{formatSize(f.size)}</p>}
      </div>
      <Button size="sm" variant="ghost" aria-label={`Open ${f.name}`} onClick={open}>Open</Button>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button size="icon-sm" variant="ghost" aria-label={`More actions for ${f.name}`}><MoreHorizontal aria-hidden="true" /></Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          <DropdownMenuItem onSelect={() => void saveChatFile(conversationId, f.id, f.name).then(
            (outcome) => {
              if (outcome === 'saved') toast('success', `Saved ${f.name}.`);
              else if (outcome === 'unavailable') toast('error', 'Couldn’t save the file. Try again.');
            },
            () => toast('error', 'Couldn’t save the file. Try again.'))}>Save as</DropdownMenuItem>
          <DropdownMenuItem onSelect={() => void copyFile(conversationId, f).then(
            () => toast('success', 'Copied'),
            () => toast('error', 'Couldn’t copy. Try again.'))}>Copy</DropdownMenuItem>
          <DropdownMenuItem onSelect={() => void fileActions.promote(conversationId, f.id).then(
            () => toast('success', 'A copy is now in the org files.'),
            () => toast('error', 'Couldn’t keep it in your organization. Try again.'))}>Keep in organization</DropdownMenuItem>
          <DropdownMenuSeparator />
          <DropdownMenuItem variant="danger" onSelect={() => onDelete(f)}>Delete</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
    </li>
  );
}

/** The panel's frame: its divider, a header with the title and Close, and `children` below. */
function SidePanel({ slot, label, title, closeLabel, onClose, width, children }: {
  slot: string; label: string; title: string; closeLabel: string; onClose: () => void; width: number; children: ReactNode;
}) {
  // The width while the divider is dragged, before it is stored.
  const [dragged, setDragged] = useState<number | null>(null);
  return (
    <aside data-slot={slot} aria-label={label} style={{ width: dragged ?? width }}
      className="relative flex shrink-0 flex-col border-l border-line bg-surface">
      <FilesDivider width={width} shown={dragged ?? width} preview={setDragged} />
      <header className="flex h-11 shrink-0 items-center gap-2 border-b border-line px-3">
        <h2 className="min-w-0 flex-1 truncate font-medium">{title}</h2>
        <Button size="icon-sm" variant="ghost" aria-label={closeLabel} title={closeLabel} onClick={onClose}><X aria-hidden="true" /></Button>
      </header>
      {children}
    </aside>
  );
}

export function ChatFilesPanel({ conversationId, width }: { conversationId: string; width: number }) {
  const [tab, setTab] = useState<FilesTab>('all');
  const [query, setQuery] = useState('');
  const [deleting, setDeleting] = useState<ConversationFile | null>(null);
  const [busy, setBusy] = useState(false);
  const files = useQuery({ queryKey: conversationFilesKey(conversationId), queryFn: () => fetchConversationFiles(conversationId), staleTime: 30_000 });
  const shown = files.data ? filterFiles(files.data, tab, query) : [];
  const remove = async (f: ConversationFile) => {
    setBusy(true);
    try {
      await fileActions.removeFromConversation(conversationId, f.id);
      queryClient.setQueryData<ConversationFile[]>(conversationFilesKey(conversationId), (old) => old?.filter((x) => x.id !== f.id));
      toast('success', `Deleted ${f.name}.`);
      setDeleting(null);
    } catch {
      toast('error', 'Couldn’t delete the file. Try again.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <SidePanel slot="chat-files-panel" label="Files in this conversation" title="Files" closeLabel="Close files" onClose={() => toggleFilesPanel(false)} width={width}>
      <div className="flex shrink-0 flex-col gap-2 px-3 pt-2">
        <Tabs value={tab} onValueChange={(v) => setTab(v as FilesTab)}>
          <TabsList aria-label="File kinds">
            <TabsTrigger value="all">All</TabsTrigger>
            <TabsTrigger value="documents">Documents</TabsTrigger>
            <TabsTrigger value="images">Images</TabsTrigger>
          </TabsList>
        </Tabs>
        <Input type="search" value={query} aria-label="Search files" placeholder="Search files" className="h-8" onChange={(e) => setQuery(e.target.value)} />
      </div>
      <div data-slot="chat-files-list" className="min-h-0 flex-1 overflow-y-auto px-1.5 py-2">
        {files.isPending && <div className="flex justify-center py-6"><Spinner label="Loading files…" /></div>}
        {files.isError && (
          <EmptyState alert title="Couldn’t load the files." className="mx-1.5"
            action={<Button size="sm" variant="secondary" onClick={() => void files.refetch()}>Try again</Button>} />
        )}
        {files.data && shown.length === 0 && (
          <p data-slot="chat-files-empty" className="px-2 py-6 text-center text-[0.8125rem] text-text-secondary">
            {files.data.length === 0 ? 'No files in this conversation yet' : 'No files match.'}
          </p>
        )}
        {shown.length > 0 && (
          <ul className="flex flex-col gap-0.5">
            {shown.map((f) => <FileRowView key={f.id} f={f} conversationId={conversationId} onDelete={setDeleting} />)}
          </ul>
        )}
      </div>
      <ConfirmDialog open={deleting !== null} onOpenChange={(o) => { if (!o) setDeleting(null); }}
        title={deleting ? `Delete ${deleting.name}?` : ''} description="It is removed from this chat. It can’t be undone."
        confirmLabel="Delete" destructive busy={busy} onConfirm={() => deleting && void remove(deleting)} />
    </SidePanel>
  );
}

/** The answers' texts, oldest first, where artifact blocks are written. */
function answerTexts(messages: readonly Message[]): string[] {
  const out: string[] = [];
  for (const m of messages) {
    if (m.kind !== 'assistant') continue;
    for (const p of m.parts) if (p.type === 'text') out.push(p.text);
  }
  return out;
}

/** The files the answers' runs delivered, oldest first, each once. */
function runFiles(messages: readonly Message[]): RunArtifact[] {
  const byKey = new Map<string, RunArtifact>();
  for (const m of messages) {
    if (m.kind !== 'assistant') continue;
    for (const a of runArtifactsOf(m)) if (!byKey.has(`${a.runId}/${a.name}`)) byKey.set(`${a.runId}/${a.name}`, a);
  }
  return [...byKey.values()];
}

export function ChatArtifactsPanel({ conversationId, messages, width }: { conversationId: string; messages: readonly Message[]; width: number }) {
  const [query, setQuery] = useState('');
  const all = useMemo(() => conversationArtifacts(answerTexts(messages)), [messages]);
  const allRun = useMemo(() => runFiles(messages), [messages]);
  const shown = filterArtifacts(all, query);
  const shownRun = filterRunArtifacts(allRun, query);
  return (
    <SidePanel slot="chat-artifacts-panel" label="Artifacts in this conversation" title="Artifacts" closeLabel="Close artifacts" onClose={() => toggleArtifactsPanel(false)} width={width}>
      <div className="shrink-0 px-3 pt-2">
        <Input type="search" value={query} aria-label="Search artifacts" placeholder="Search artifacts" className="h-8" onChange={(e) => setQuery(e.target.value)} />
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-1.5 py-2">
        {shown.length + shownRun.length === 0 ? (
          <p data-slot="chat-artifacts-empty" className="px-2 py-6 text-center text-[0.8125rem] text-text-secondary">
            {all.length + allRun.length === 0 ? 'No artifacts in this conversation yet' : 'No artifacts match.'}
          </p>
        ) : (
          <ul className="flex flex-col gap-0.5">
            {shown.map((a) => (
              <li key={a.artifact.id} data-slot="chat-artifacts-row" data-artifact-id={a.artifact.id} className="flex items-center gap-2 rounded-[var(--wendral-radius)] px-2 py-1.5 hover:bg-surface-hover">
                <Shapes className="size-4 shrink-0 text-text-tertiary" aria-hidden="true" />
                <p data-slot="chat-artifacts-name" title={a.title} className="min-w-0 flex-1 truncate text-[0.8125rem]">{a.title}</p>
                <Button size="sm" variant="ghost" aria-label={`Open ${a.title}`}
                  onClick={() => openInPanel(conversationId, { kind: 'artifact', artifact: a.artifact, content: a.content })}>Open</Button>
              </li>
            ))}
            {shownRun.map((a) => (
              <li key={`${a.runId}/${a.name}`} data-slot="chat-artifacts-row" data-run-id={a.runId} className="flex items-center gap-2 rounded-[var(--wendral-radius)] px-2 py-1.5 hover:bg-surface-hover">
                <FileText className="size-4 shrink-0 text-text-tertiary" aria-hidden="true" />
                <p data-slot="chat-artifacts-name" title={a.name} className="min-w-0 flex-1 truncate text-[0.8125rem]">{a.name}</p>
                <Button size="sm" variant="ghost" aria-label={`Open ${a.name}`} onClick={() => openRunArtifact(conversationId, a)}>Open</Button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </SidePanel>
  );
}

/**
 * The divider on the panel's left edge: dragging it left widens the panel
 * (Escape while dragging puts it back), the arrow keys, Home and End move it;
 * the width is stored when the drag ends.
 */
function FilesDivider({ width, shown, preview }: { width: number; shown: number; preview: (px: number | null) => void }) {
  const { dragging, props } = usePaneDrag({
    width,
    widthAt: (startWidth, dx) => clampFilesWidth(startWidth - dx),
    preview,
    commit: storeFilesWidth,
  });
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (dragging()) return;
    const step = e.shiftKey ? 40 : 10;
    let next: number | null = null;
    if (e.key === 'ArrowLeft') next = width + step;
    else if (e.key === 'ArrowRight') next = width - step;
    else if (e.key === 'Home') next = FILES_MAX;
    else if (e.key === 'End') next = FILES_MIN;
    if (next === null) return;
    e.preventDefault();
    storeFilesWidth(next);
  };
  return (
    <div {...props} role="separator" aria-orientation="vertical" aria-label="Resize files panel" tabIndex={0}
      aria-valuemin={FILES_MIN} aria-valuemax={FILES_MAX} aria-valuenow={shown}
      data-slot="chat-files-divider" onKeyDown={onKeyDown}
      className="group absolute inset-y-0 -left-1 z-10 w-2 cursor-col-resize touch-none outline-none">
      <span className="absolute inset-y-0 left-1/2 w-px -translate-x-1/2 bg-transparent transition-colors group-hover:bg-accent/60 group-focus-visible:bg-accent" />
    </div>
  );
}
