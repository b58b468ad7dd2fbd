// "Space windows": artifacts and channels pinned to a space, with "Pin a
// window" searching the space's artifacts and channels, and each pin's
// menu (open, copy its link, the artifact's refresh settings, unpin).
import { useState } from 'react';
import { useMutation, useQuery } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { AppWindow, Hash, MoreHorizontal, Pin as PinIcon } from 'lucide-react';
import { detailKey, fetchDetail } from '../../artifactList/data';
import { ScheduleEditor } from '../../artifactList/ui/ScheduleEditor';
import { returnScheme } from '../../billing/payments';
import { queryClient } from '../../gateway/queryClient';
import { Button } from '../../kit/Button';
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '../../kit/Dialog';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '../../kit/DropdownMenu';
import { Input } from '../../kit/Input';
import { Skeleton } from '../../kit/Skeleton';
import { useDebounced } from '../../lib/useDebounced';
import { useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { session } from '../../session/session';
import type { Channel } from '../api';
import { fetchPins, fetchSpaceArtifacts, pinCandidates, pinsKey, pinTarget, pinWindow, unpinWindow, type Pin, type PinCandidate } from '../work';

function PinPicker({ spaceId, channels, pins, onClose }: { spaceId: string; channels: Channel[]; pins: Pin[]; onClose: () => void }) {
  const [query, setQuery] = useState('');
  const q = useDebounced(query, 200);
  const artifacts = useQuery({ queryKey: ['spaces-v2', spaceId, 'artifacts', q], queryFn: () => fetchSpaceArtifacts(spaceId, q) });
  const { rows, more } = pinCandidates(artifacts.data?.items ?? [], channels, pins, query);
  const pin = useMutation({
    mutationFn: (c: PinCandidate) => pinWindow(spaceId, c),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: pinsKey(spaceId) });
      onClose();
    },
    onError: () => toast('error', 'Could not pin that window. Try again.'),
  });
  return (
    <DialogContent>
      <DialogTitle>Pin a window</DialogTitle>
      <DialogDescription>Artifacts and channels pinned here are one click away for everyone in the space.</DialogDescription>
      <Input autoFocus className="mt-3" aria-label="Search artifacts and channels" placeholder="Search artifacts and channels…" value={query} onChange={(e) => setQuery(e.target.value)} />
      <ul data-slot="pin-candidates" className="mt-2 flex max-h-72 flex-col overflow-y-auto">
        {artifacts.isPending && <li><Skeleton className="h-8" /></li>}
        {rows.map((c) => (
          <li key={`${c.kind}:${c.id}`}>
            <button type="button" disabled={pin.isPending} onClick={() => pin.mutate(c)}
              className="flex w-full items-center gap-2 rounded-[var(--wendral-radius)] px-2 py-1.5 text-left hover:bg-surface-hover disabled:opacity-50">
              {c.kind === 'channel' ? <Hash className="size-3.5 text-text-tertiary" aria-hidden="true" /> : <AppWindow className="size-3.5 text-text-tertiary" aria-hidden="true" />}
              <span className="truncate">{c.title}</span>
            </button>
          </li>
        ))}
        {!artifacts.isPending && rows.length === 0 && <li className="px-2 py-1.5 text-text-tertiary">No matches found.</li>}
      </ul>
      {more && <p className="mt-1 text-[0.75rem] text-text-tertiary">More artifacts than shown — search to narrow the list.</p>}
    </DialogContent>
  );
}

function RefreshSettings({ fileId }: { fileId: string }) {
  const memberId = useStore(session, (s) => s.member?.id ?? null);
  const detail = useQuery({ queryKey: detailKey(fileId), queryFn: () => fetchDetail(fileId) });
  return (
    <DialogContent>
      <DialogTitle>Refresh settings</DialogTitle>
      {detail.isPending ? <Skeleton className="mt-3 h-16" /> : detail.isError ? <p className="mt-3 text-danger">Could not load this artifact’s settings.</p> : (
        <div className="mt-3"><ScheduleEditor artifactId={fileId} schedule={detail.data?.refreshSchedule ?? null} memberId={memberId} /></div>
      )}
    </DialogContent>
  );
}

export function SpaceWindows({ spaceId, channels }: { spaceId: string; channels: Channel[] }) {
  const navigate = useNavigate();
  const pins = useQuery({ queryKey: pinsKey(spaceId), queryFn: () => fetchPins(spaceId) });
  const [picking, setPicking] = useState(false);
  const [refreshing, setRefreshing] = useState<string | null>(null);
  const unpin = useMutation({
    mutationFn: (pinId: string) => unpinWindow(spaceId, pinId),
    onSettled: () => void queryClient.invalidateQueries({ queryKey: pinsKey(spaceId) }),
    onError: () => toast('error', 'Could not unpin that window. Try again.'),
  });
  const copy = async (pin: Pin) => {
    const { url } = pinTarget(spaceId, pin, await returnScheme());
    if (!url) return;
    try {
      await navigator.clipboard.writeText(url);
      toast('success', 'Link copied');
    } catch {
      toast('error', 'Could not copy the link.');
    }
  };
  const list = pins.data ?? [];
  return (
    <section aria-label="Space windows" data-slot="space-windows" className="mt-3 flex flex-col gap-0.5">
      <h2 className="px-2 pb-1 text-[0.75rem] font-medium text-text-tertiary">Space windows</h2>
      {pins.isError && <p className="px-2 text-[0.75rem] text-text-tertiary">Couldn’t load the pinned windows.</p>}
      {list.map((pin) => {
        const target = pinTarget(spaceId, pin, 'wendral');
        return (
          <div key={pin.id} data-slot="space-pin" data-pin={pin.id} className="group flex items-center rounded-[var(--wendral-radius)] hover:bg-surface-hover">
            <button type="button" className="flex min-w-0 flex-1 items-center gap-1.5 px-2 py-1 text-left" onClick={() => void navigate({ to: target.to, params: target.params })}>
              {pin.kind === 'channel' ? <Hash className="size-3.5 shrink-0 text-text-tertiary" aria-hidden="true" /> : <AppWindow className="size-3.5 shrink-0 text-text-tertiary" aria-hidden="true" />}
              <span className="truncate">{pin.title}</span>
            </button>
            <DropdownMenu>
              <DropdownMenuTrigger asChild>
                <Button variant="ghost" size="icon-xs" aria-label={`Options for ${pin.title}`} className="mr-1 opacity-60 group-hover:opacity-100"><MoreHorizontal className="size-3.5" aria-hidden="true" /></Button>
              </DropdownMenuTrigger>
              <DropdownMenuContent align="end">
                <DropdownMenuItem onSelect={() => void navigate({ to: target.to, params: target.params })}>Open</DropdownMenuItem>
                {target.url && <DropdownMenuItem onSelect={() => void copy(pin)}>Copy URL</DropdownMenuItem>}
                {pin.kind === 'artifact' && pin.fileId && <DropdownMenuItem onSelect={() => setRefreshing(pin.fileId!)}>Refresh settings</DropdownMenuItem>}
                <DropdownMenuItem variant="danger" onSelect={() => unpin.mutate(pin.id)}>Unpin</DropdownMenuItem>
              </DropdownMenuContent>
            </DropdownMenu>
          </div>
        );
      })}
      <Button variant="ghost" size="sm" className="justify-start text-text-secondary" onClick={() => setPicking(true)}>
        <PinIcon className="size-3.5" aria-hidden="true" />Pin a window
      </Button>
      <Dialog open={picking} onOpenChange={setPicking}>
        {picking && <PinPicker spaceId={spaceId} channels={channels} pins={list} onClose={() => setPicking(false)} />}
      </Dialog>
      <Dialog open={refreshing !== null} onOpenChange={(o) => !o && setRefreshing(null)}>
        {refreshing && <RefreshSettings fileId={refreshing} />}
      </Dialog>
    </section>
  );
}
