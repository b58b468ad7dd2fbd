// One document set: where it lives, its status, the actions on it, the
// upload banner, the filter and the tree of its files with a preview pane.
import { useDeferredValue, useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link, useNavigate, useParams } from '@tanstack/react-router';
import { ArrowLeft, MoreHorizontal, X } from 'lucide-react';
import { ApiServerError } from '../../gateway/errors';
import { queryClient } from '../../gateway/queryClient';
import { Button } from '../../kit/Button';
import { ConfirmDialog } from '../../kit/Dialog';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from '../../kit/DropdownMenu';
import { EmptyState } from '../../kit/EmptyState';
import { Select } from '../../kit/Select';
import { Skeleton } from '../../kit/Skeleton';
import { createStore, useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { session } from '../../session/session';
import { useTitle } from '../../views/useTitle';
import { summarize } from '../../uploads/setQueue';
import { setUploadQueue } from '../../uploads/setUploads';
import { fetchSet, fetchSetFiles, keepSameFiles, setActions, setFilesKey, setKey } from '../data';
import {
  FILTER_LABELS, formatSize, offeredFilters, setRights, setStatus, uploadRunning, type DocSet, type SetFile, type SetFilter,
} from '../model';
import { setErrorText, useMySpaces } from './shared';
import { SetTree } from './SetTree';

type Action = { kind: 'share'; spaceId: string; space: string } | { kind: 'moveBack' } | { kind: 'removeFromSpace' } | { kind: 'delete' };

/**
 * How many files each list of a set has read so far, by set and filter.
 * Kept outside the page so that a page of files coming in draws only the
 * count beside the filter, not the whole page again.
 */
const loadProgress = createStore<Record<string, number | undefined>>({});
const progressKey = (id: string, filter: string) => `${id}|${filter}`;

function LoadingCount({ id, filter, total }: { id: string; filter: string; total: number }) {
  const loaded = useStore(loadProgress, (p) => p[progressKey(id, filter)]);
  if (loaded === undefined) return null;
  return <span className="text-[0.8125rem] text-text-tertiary">{`Loading ${loaded} of ${total}…`}</span>;
}

const loadingFrame = <section className="mx-auto w-full max-w-4xl px-6 py-6"><Skeleton className="h-24" /></section>;

/**
 * The page draws its loading frame at once and its body in a background
 * render right after: the move here (a render the router makes at once)
 * then holds only the frame, not the queries and the tree.
 */
export function SetPage() {
  const body = useDeferredValue(true, false);
  return body ? <SetPageBody /> : loadingFrame;
}

function SetPageBody() {
  const { id } = useParams({ strict: false }) as { id: string };
  const navigate = useNavigate();
  const upload = useStore(setUploadQueue.store, (s) => s.sets.find((u) => u.setId === id) ?? null);
  useEffect(() => void setUploadQueue.hydrate(), []);
  const running = uploadRunning(upload);
  const sum = upload ? summarize(upload) : null;
  const set = useQuery({
    queryKey: setKey(id), queryFn: () => fetchSet(id), staleTime: 5_000,
    refetchInterval: (q) => (running || q.state.data?.progress === 'processing' ? 5_000 : false),
  });
  const spaces = useMySpaces();
  const [filter, setFilter] = useState<SetFilter>('all');
  const files = useQuery({
    queryKey: setFilesKey(id, filter),
    queryFn: () => {
      const key = progressKey(id, filter);
      loadProgress.set({ [key]: undefined });
      return fetchSetFiles(id, filter, (loaded) => loadProgress.set({ [key]: loaded }));
    },
    refetchInterval: running || set.data?.progress === 'processing' ? 10_000 : false,
    structuralSharing: keepSameFiles,
  });
  const [action, setAction] = useState<Action | null>(null);
  const [preview, setPreview] = useState<SetFile | null>(null);
  useTitle(set.data?.name ?? 'Document set');
  useEffect(() => {
    if (!preview) return;
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape') setPreview(null); };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [preview]);
  // The tree is drawn in a background render: the answer's own render only
  // notes that the files came. What is shown carries the filter it was read
  // under, so a new filter's first render keeps the last tree as it was.
  const shown = useDeferredValue(files.data ?? null);
  const list = shown?.files ?? null;

  if (set.isError) {
    const gone = set.error instanceof ApiServerError && (set.error.status === 404 || set.error.status === 403);
    return (
      <section className="mx-auto w-full max-w-4xl px-6 py-10">
        <EmptyState alert title={gone ? 'This set isn’t available' : 'This set couldn’t be loaded.'} text={gone ? 'This set was deleted or is no longer shared with you.' : undefined}
          action={<Button onClick={() => void set.refetch()}>Try again</Button>} />
      </section>
    );
  }
  if (!set.data) return loadingFrame;
  const s = set.data;
  const me = session.get().member?.id ?? '';
  const mySpaces = spaces.data ?? [];
  const space = s.scope.type === 'space' ? mySpaces.find((x) => x.id === s.scope.spaceId) ?? null : null;
  const rights = setRights(s, { memberId: me, spaceRole: space?.role ?? null, orgRole: (session.get().memberships.find((m) => m.id === session.get().activeOrgId)?.role as string | undefined) ?? null });
  const where = s.scope.type === 'personal' ? 'In your files' : s.scope.type === 'org' ? 'Shared with the organization' : space ? `In ${space.name}` : 'In a Space';
  const status = setStatus(s, upload);
  const spaceName = space?.name ?? 'the Space';
  const back = s.scope.type === 'space' && s.scope.spaceId
    ? { to: '/spaces/$id/files' as const, params: { id: s.scope.spaceId }, label: 'Files' }
    : { to: '/files' as const, params: {}, label: 'My Files' };
  const shareTargets = s.scope.type === 'personal' && s.canShare ? mySpaces.filter((x) => x.role !== 'viewer') : [];
  const above = shareTargets.length > 0 || rights.moveBack || rights.removeFromSpace;

  const run = async () => {
    const a = action;
    setAction(null);
    if (!a) return;
    try {
      if (a.kind === 'share') {
        await setActions.share(s.id, a.spaceId);
        toast('success', `${s.name} is now in ${a.space}.`);
      } else if (a.kind === 'moveBack') {
        await setActions.unshare(s.id);
        toast('success', `${s.name} is back in your files.`);
      } else if (a.kind === 'removeFromSpace') {
        await setActions.unshare(s.id);
        toast('success', `${s.name} was removed from ${spaceName}.`);
      } else {
        const gone = await setActions.remove(s.id);
        toast('success', `Deleted ${s.name} — ${gone?.files ?? s.counts?.total ?? 0} files, ${formatSize(gone?.bytes ?? s.totalBytes ?? 0)}.`);
      }
      void queryClient.invalidateQueries({ queryKey: ['collections'] });
      if (a.kind === 'delete' || a.kind === 'removeFromSpace') void navigate(back as never);
    } catch (e) {
      toast('error', a.kind === 'share' ? 'The set couldn’t be shared. Try again.' : setErrorText(e));
    }
  };

  const confirm = action && (() => {
    switch (action.kind) {
      case 'share': return { title: `Share ${s.name} to ${action.space}?`, text: `Everyone in ${action.space} will be able to see and review every file in this set. It moves out of your files.`, button: 'Share', destructive: false };
      case 'moveBack': return { title: `Move ${s.name} back to your files?`, text: `People in ${spaceName} won’t see it any more. Reviews already made in the Space keep their results.`, button: 'Move back', destructive: false };
      case 'removeFromSpace': return { title: `Remove ${s.name} from ${spaceName}?`, text: `It goes back to the person who shared it, and nobody else in ${spaceName} will see it.`, button: 'Remove', destructive: true };
      default: return { title: `Delete ${s.name}?`, text: 'Its files are deleted for everyone who can see this set. Reviews that already used them keep their results.', button: 'Delete set', destructive: true };
    }
  })();

  const filters = offeredFilters(s.counts, filter);

  return (
    <section data-slot="set-page" className="mx-auto flex h-full w-full max-w-5xl flex-col gap-4 px-6 py-6">
      <div><Button asChild variant="ghost" size="sm"><Link to={back.to} params={back.params as never}><ArrowLeft className="size-4" aria-hidden="true" />{back.label}</Link></Button></div>
      <header className="flex items-start justify-between gap-4">
        <div className="min-w-0">
          <h1 className="truncate text-xl font-semibold">{s.name}</h1>
          <p className="text-text-secondary" data-slot="set-summary">{where} · {status.text}{typeof s.totalBytes === 'number' ? ` · ${formatSize(s.totalBytes)}` : ''}</p>
        </div>
        <div className="flex gap-2">
          <DropdownMenu>
            <DropdownMenuTrigger asChild><Button variant="outline" size="icon" aria-label={`More actions for ${s.name}`}><MoreHorizontal className="size-4" aria-hidden="true" /></Button></DropdownMenuTrigger>
            <DropdownMenuContent align="end">
              {shareTargets.map((x) => <DropdownMenuItem key={x.id} onSelect={() => setAction({ kind: 'share', spaceId: x.id, space: x.name })}>{`Share to ${x.name}`}</DropdownMenuItem>)}
              {rights.moveBack && <DropdownMenuItem onSelect={() => setAction({ kind: 'moveBack' })}>Move back to My Files</DropdownMenuItem>}
              {rights.removeFromSpace && <DropdownMenuItem onSelect={() => setAction({ kind: 'removeFromSpace' })}>{`Remove from ${spaceName}`}</DropdownMenuItem>}
              {above && rights.delete && <DropdownMenuSeparator />}
              {rights.delete && <DropdownMenuItem variant="danger" onSelect={() => setAction({ kind: 'delete' })}>Delete set</DropdownMenuItem>}
            </DropdownMenuContent>
          </DropdownMenu>
        </div>
      </header>
      {upload && sum && !(sum.finished && sum.failed === 0) && (
        <div role="status" data-slot="upload-banner" className="rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface px-3 py-2">
          {upload.stopped ? `Uploading stopped. ${STOP_REASONS[upload.stopped.code] ?? 'The upload stopped.'}`
            : upload.needsFiles ? `${sum.remaining} files didn’t finish uploading. Drop the folder here again to send them.`
              : sum.finished ? `${sum.failed} files couldn’t be added`
                : `Uploading ${sum.sent} of ${sum.total} from this computer`}
        </div>
      )}
      <div className="flex items-center gap-3">
        <label htmlFor="set-filter" className="text-[0.8125rem] text-text-secondary">Show</label>
        <Select id="set-filter" className="w-48" value={filter} onChange={(e) => setFilter(e.target.value as SetFilter)}
          options={filters.map((f) => ({ value: f.value, label: `${FILTER_LABELS[f.value]} (${f.count})` }))} />
        {(s.counts?.duplicates ?? 0) > 0 && <span className="text-[0.8125rem] text-text-tertiary">{s.counts?.duplicates === 1 ? '1 duplicate skipped' : `${s.counts?.duplicates} duplicates skipped`}</span>}
        {list === null && s.counts && <LoadingCount id={id} filter={filter} total={s.counts.total} />}
      </div>
      <div className="flex min-h-0 flex-1 gap-4">
        {files.isError && <EmptyState alert title={setErrorText(files.error)} action={<Button onClick={() => void files.refetch()}>Try again</Button>} />}
        {list === null && !files.isError && <Skeleton className="h-40 flex-1" />}
        {shown && shown.files.length === 0 && <EmptyState className="flex-1" title={shown.status === 'all' ? 'Nothing here.' : 'No files with this status.'} />}
        {shown && shown.files.length > 0 && <SetTree setId={s.id} root={shown.root} filter={shown.status} onOpen={setPreview} />}
        {preview && (
          <aside aria-label={`Preview of ${preview.name}`} className="flex w-80 shrink-0 flex-col gap-2 rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface p-3">
            <div className="flex items-start justify-between gap-2">
              <div className="min-w-0"><p className="truncate font-medium">{preview.name}</p><p className="truncate text-[0.8125rem] text-text-tertiary">{(preview.relativePath ?? '').split('/').slice(0, -1).join('/') || '/'}</p></div>
              <Button size="icon-sm" variant="ghost" aria-label="Close preview" onClick={() => setPreview(null)}><X className="size-4" aria-hidden="true" /></Button>
            </div>
            {preview.status === 'uploading'
              ? <p className="text-text-secondary">This file is still uploading. It opens here once it lands.</p>
              : <p className="text-text-secondary">{[typeof preview.size === 'number' ? formatSize(preview.size) : null, preview.mime].filter(Boolean).join(' · ')}</p>}
          </aside>
        )}
      </div>
      {confirm && (
        <ConfirmDialog open onOpenChange={(o) => !o && setAction(null)} title={confirm.title} description={confirm.text} confirmLabel={confirm.button} destructive={confirm.destructive} onConfirm={() => void run()} />
      )}
    </section>
  );
}

const STOP_REASONS: Record<string, string> = {
  collection_full: 'The set is full.',
  collection_too_large: 'The set reached its 5 GB limit.',
  collection_read_only: 'Only a member of this Space can add files.',
  collection_not_found: 'This set is no longer available.',
};

export type { DocSet };
