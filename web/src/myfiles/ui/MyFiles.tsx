// My Files: the member's own sets, a search, and the files agents
// delivered, saved artifacts and uploads, each with its actions.
import { useEffect, useState } from 'react';
import { useInfiniteQuery, useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { AlertTriangle, FileText, Folder, Loader2, MoreHorizontal } from 'lucide-react';
import { queryClient } from '../../gateway/queryClient';
import { invoke } from '../../ipc/core';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { ConfirmDialog } from '../../kit/Dialog';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '../../kit/DropdownMenu';
import { EmptyState } from '../../kit/EmptyState';
import { Input } from '../../kit/Input';
import { Skeleton } from '../../kit/Skeleton';
import { Hint } from '../../kit/Tooltip';
import { useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { useDebounced } from '../../lib/useDebounced';
import { useSeenOnce } from '../../lib/useInView';
import { setUploadQueue } from '../../uploads/setUploads';
import { useTitle } from '../../views/useTitle';
import { fetchFilesPage, fetchPermissions, fetchSetsPage, fileActions, filesKey, permissionsKey, setsKey } from '../data';
import { displayTitle, fileKind, isTextLike, setStatus, shareWithSpace, uploadRunning, type FileRow, type MySpace } from '../model';
import { RerunButton } from './Rerun';
import { useMySpaces } from './shared';

const when = (iso?: string | null) => (iso ? new Date(iso).toLocaleDateString(undefined, { dateStyle: 'medium' }) : '');

export function SetsSection({ spaceId = null }: { spaceId?: string | null }) {
  const uploads = useStore(setUploadQueue.store, (s) => s.sets);
  useEffect(() => void setUploadQueue.hydrate(), []);
  const anyRunning = uploads.some((u) => uploadRunning(u));
  const sets = useInfiniteQuery({
    queryKey: setsKey(spaceId ?? 'me'),
    queryFn: ({ pageParam }) => fetchSetsPage(spaceId, pageParam),
    initialPageParam: null as string | null,
    getNextPageParam: (last) => (last.pagination.hasMore ? last.pagination.nextCursor : undefined),
    staleTime: 15_000,
    refetchInterval: (q) => (anyRunning || (q.state.data?.pages ?? []).some((p) => p.items.some((s) => s.progress === 'processing')) ? 5_000 : false),
  });
  const items = sets.data?.pages.flatMap((p) => p.items) ?? [];
  if (sets.isPending || (items.length === 0 && !sets.isError)) return null;
  return (
    <section aria-label="Sets" data-slot="sets-section" className="flex flex-col gap-2">
      <div>
        <h2 className="font-medium">Sets</h2>
        <p className="text-[0.8125rem] text-text-secondary">Folders of documents your agents can review together.</p>
      </div>
      {sets.isError && <p role="alert" className="text-text-secondary">Your sets couldn’t be loaded. <Button variant="link" onClick={() => void sets.refetch()}>Reload sets</Button></p>}
      <ul className="flex flex-col gap-1">
        {items.map((s) => {
          const status = setStatus(s, uploads.find((u) => u.setId === s.id));
          const Icon = status.tone === 'busy' ? Loader2 : status.tone === 'problem' ? AlertTriangle : Folder;
          return (
            <li key={s.id} data-slot="set-row" className="flex items-center gap-3 rounded-[var(--wendral-radius)] px-2 py-1.5 hover:bg-surface-hover">
              <Icon className={status.tone === 'busy' ? 'size-4 animate-spin text-text-secondary' : status.tone === 'problem' ? 'size-4 text-warning' : 'size-4 text-text-secondary'} aria-hidden="true" />
              <Link to="/sets/$id" params={{ id: s.id }} className="min-w-0 flex-1 truncate font-medium hover:underline">{s.name}</Link>
              <span className="text-[0.8125rem] text-text-secondary">{status.text}</span>
              {s.createdAt && <span className="text-[0.8125rem] text-text-tertiary">Made {when(s.createdAt)}</span>}
            </li>
          );
        })}
      </ul>
      {sets.hasNextPage && <div><Button variant="ghost" size="sm" onClick={() => void sets.fetchNextPage()}>Show more sets</Button></div>}
    </section>
  );
}

export function MyFiles() {
  useTitle('My Files');
  const [input, setInput] = useState('');
  const q = useDebounced(input.trim());
  const spaces = useMySpaces();
  const files = useInfiniteQuery({
    queryKey: filesKey(q),
    queryFn: ({ pageParam }) => fetchFilesPage(q, pageParam),
    initialPageParam: null as string | null,
    getNextPageParam: (last) => (last.pagination.hasMore ? last.pagination.nextCursor : undefined),
    staleTime: 30_000,
  });
  const rows = files.data?.pages.flatMap((p) => p.items) ?? [];
  return (
    <section data-slot="my-files" className="mx-auto flex w-full max-w-4xl flex-col gap-4 px-6 py-6">
      <header>
        <h1 className="text-xl font-semibold">My Files</h1>
        <p className="text-text-secondary">Files your agents delivered, PDFs you saved, and what you uploaded. Only you can see these until you share them.</p>
      </header>
      <SetsSection />
      <Input type="search" placeholder="Search your files…" aria-label="Search your files" value={input} onChange={(e) => setInput(e.target.value)} />
      {files.isPending && <div className="flex flex-col gap-2">{[0, 1, 2].map((i) => <Skeleton key={i} className="h-14" />)}</div>}
      {files.isError && rows.length === 0 && <EmptyState alert title="Your files couldn’t be loaded." action={<Button onClick={() => void files.refetch()}>Try again</Button>} />}
      {files.data && rows.length === 0 && (q
        ? <EmptyState title="No files match" text="Try a different word." />
        : <EmptyState title="No files yet" text="When an agent delivers a file for you, or you upload or save one, it is kept here. Chat artifacts are on the Artifacts page." />)}
      <ul className="flex flex-col gap-1" aria-label="Files">
        {rows.map((r) => <FileRowView key={r.file.id} row={r} spaces={spaces.data ?? null} />)}
      </ul>
      {files.hasNextPage && <div><Button variant="ghost" onClick={() => void files.fetchNextPage()}>Show more</Button></div>}
    </section>
  );
}

function FileRowView({ row, spaces }: { row: FileRow; spaces: MySpace[] | null }) {
  const [ref, seen] = useSeenOnce<HTMLLIElement>();
  const perms = useQuery({ queryKey: permissionsKey(row.file.id), queryFn: () => fetchPermissions(row.file.id), enabled: seen, staleTime: 60_000 });
  const [confirm, setConfirm] = useState<null | 'space'>(null);
  const f = row.file;
  const kind = fileKind(f.source);
  const space = row.container.producedInSpaceId ? spaces?.find((s) => s.id === row.container.producedInSpaceId) : undefined;
  const from = kind === 'saved' ? 'Saved from an artifact'
    : row.container.type === 'conversation' ? 'From a chat'
      : !row.container.producedInSpaceId ? 'From a private task'
        : space ? `Made in ${space.name}` : 'Made in a Space';
  const line = [from, f.createdAt ? `Updated ${when(f.createdAt)}` : null, f.visibility === 'org' ? 'Shared with the org' : null].filter(Boolean).join(' · ');
  const share = shareWithSpace(row, perms.data ?? null, spaces);
  const p = perms.data;
  const conv = row.container.type === 'conversation' && row.container.conversationId ? row.container.conversationId : null;
  const org: Array<{ label: string; run: () => Promise<unknown>; done: string }> = [];
  if (p && conv) {
    if (f.source === 'generated' && f.visibility === 'org') org.push({ label: 'Make private again', run: () => fileActions.visibility(f.id, 'private'), done: 'It is private again.' });
    else if (f.source === 'generated' && p.canShare) org.push({ label: 'Share with the org', run: () => fileActions.visibility(f.id, 'org'), done: 'Everyone in the org can now open it.' });
    if (p.canPublishToOrg) org.push({ label: 'Copy to org files', run: () => fileActions.promote(conv, f.id), done: 'A copy is now in the org files.' });
  }
  const download = !isTextLike(f);
  const menu = share.kind !== 'hidden' || org.length > 0 || download;
  const refresh = () => queryClient.invalidateQueries({ queryKey: ['members', 'me', 'files'] });
  const doShare = async () => {
    setConfirm(null);
    const target = row.container.producedInSpaceId ?? '';
    try {
      await fileActions.shareWithSpace(f.id, target);
      toast('success', space ? `Shared with ${space.name}.` : 'Shared with the Space.');
      void refresh();
      void queryClient.invalidateQueries({ queryKey: ['artifacts'] });
    } catch {
      toast('error', 'Couldn’t share it. It is still only yours.');
    }
  };
  return (
    <li ref={ref} data-slot="file-row" data-file={f.id} className="flex flex-col gap-1 rounded-[var(--wendral-radius)] px-2 py-2 hover:bg-surface-hover">
      <div className="flex items-center gap-3">
        <FileText className="size-4 shrink-0 text-text-tertiary" aria-hidden="true" />
        <div className="min-w-0 flex-1">
          <p className="flex items-center gap-2">
            <Link to="/files/$fileId" params={{ fileId: f.id }} className="truncate font-medium hover:underline">{displayTitle(f)}</Link>
            <Hint label={`Version ${f.version}. Open it to see earlier versions.`}>
              <Link to="/files/$fileId" params={{ fileId: f.id }} search={(f.version > 1 ? { versions: true } : {}) as never} className="rounded-full border border-line px-1.5 text-[0.6875rem] text-text-secondary">v{f.version}</Link>
            </Hint>
            {kind === 'uploaded' && <Hint label="You uploaded this file. Only you can see it."><span><Badge tone="outline">Uploaded</Badge></span></Hint>}
          </p>
          <p className="truncate text-[0.8125rem] text-text-tertiary">
            {line}
            {(row.copies ?? 0) > 1 && <span title={`The same file appears ${row.copies} times. This is the newest; the others are still in their chats.`}>{` · ${row.copies} copies`}</span>}
          </p>
        </div>
        {row.rerunnable && <RerunButton fileId={f.id} version={f.version} perms={p ?? null} onLanded={() => void refresh()} />}
        {menu && (
          <DropdownMenu>
            <DropdownMenuTrigger asChild><Button size="icon-sm" variant="ghost" aria-label={`More actions for ${displayTitle(f)}`}><MoreHorizontal className="size-4" aria-hidden="true" /></Button></DropdownMenuTrigger>
            <DropdownMenuContent align="end">
              {share.kind !== 'hidden' && (
                <DropdownMenuItem disabled={share.kind === 'disabled'} title={share.kind === 'disabled' ? share.reason : undefined} onSelect={() => setConfirm('space')}>
                  {share.label}{share.kind === 'disabled' && <span className="sr-only">{` — ${share.reason}`}</span>}
                </DropdownMenuItem>
              )}
              {org.map((o) => (
                <DropdownMenuItem key={o.label} onSelect={() => void o.run().then(() => { toast('success', o.done); void refresh(); }, () => toast('error', 'Couldn’t change who can see it. Try again.'))}>{o.label}</DropdownMenuItem>
              ))}
              {download && (
                <DropdownMenuItem onSelect={() => void invoke<boolean>('artifact_save_file', { fileId: f.id, filename: f.name }).then(
                  (saved) => { if (saved) toast('success', `Saved ${f.name}.`); },
                  () => toast('error', 'Couldn’t save the file. Try again.'))}>Download</DropdownMenuItem>
              )}
            </DropdownMenuContent>
          </DropdownMenu>
        )}
      </div>
      <ConfirmDialog open={confirm === 'space'} onOpenChange={(o) => !o && setConfirm(null)} title={space ? `Share with ${space.name}?` : 'Share with the Space?'}
        description="It moves to the Space’s files. Everyone there can open it, and its members can update it." confirmLabel="Share" onConfirm={() => void doShare()} />
    </li>
  );
}
