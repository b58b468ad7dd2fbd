// A channel's own actions for owners and admins of its space: rename it, or
// archive it (its conversations stay in the space) and go to another channel.
import { useState } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { MoreHorizontal } from 'lucide-react';
import { Button } from '../../kit/Button';
import { ConfirmDialog, Dialog, DialogContent, DialogFooter, DialogTitle } from '../../kit/Dialog';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '../../kit/DropdownMenu';
import { Input } from '../../kit/Input';
import { queryClient } from '../../gateway/queryClient';
import { spaceFullQuery } from '../../lib/spaces';
import { toast } from '../../lib/toast';
import { archiveChannel, managesMembers, renameChannel, type SpaceRecord } from '../api';

export function ChannelMenu({ space, channelId }: { space: SpaceRecord; channelId: string }) {
  const navigate = useNavigate();
  const [renaming, setRenaming] = useState(false);
  const [archiving, setArchiving] = useState(false);
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const channel = space.channels?.find((c) => c.id === channelId);
  if (!channel || !managesMembers(space.role)) return null;
  const refresh = () => queryClient.invalidateQueries({ queryKey: spaceFullQuery(space.id).queryKey });
  const rename = async () => {
    const next = name.trim().replace(/^#/, '');
    if (!next) return;
    setBusy(true);
    try {
      await renameChannel(channelId, next);
      setRenaming(false);
      toast('success', `Renamed to #${next}`);
      await refresh();
    } catch {
      toast('error', 'Couldn’t rename the channel. Try again.');
    } finally {
      setBusy(false);
    }
  };
  const archive = async () => {
    setBusy(true);
    try {
      await archiveChannel(channelId);
      setArchiving(false);
      toast('success', `#${channel.name} archived`);
      const other = space.channels?.find((c) => c.id !== channelId);
      await refresh();
      if (other) void navigate({ to: '/spaces/$id/channels/$channelId', params: { id: space.id, channelId: other.id }, replace: true });
      else void navigate({ to: '/spaces/$id', params: { id: space.id }, replace: true });
    } catch {
      toast('error', 'Couldn’t archive the channel. Try again.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button size="icon-sm" variant="ghost" aria-label={`Options for #${channel.name}`}><MoreHorizontal className="size-4" aria-hidden="true" /></Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="start">
          <DropdownMenuItem onSelect={() => {
            setName(channel.name);
            setRenaming(true);
          }}>Rename channel</DropdownMenuItem>
          <DropdownMenuItem variant="danger" onSelect={() => setArchiving(true)}>Archive channel</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <Dialog open={renaming} onOpenChange={setRenaming}>
        <DialogContent>
          <DialogTitle>Rename #{channel.name}</DialogTitle>
          <form className="flex flex-col gap-3" onSubmit={(e) => {
            e.preventDefault();
            void rename();
          }}>
            <Input aria-label="Channel name" value={name} onChange={(e) => setName(e.target.value)} autoFocus />
            <DialogFooter>
              <Button type="button" variant="ghost" onClick={() => setRenaming(false)}>Cancel</Button>
              <Button type="submit" disabled={busy || !name.trim().replace(/^#/, '')}>Rename</Button>
            </DialogFooter>
          </form>
        </DialogContent>
      </Dialog>
      <ConfirmDialog open={archiving} onOpenChange={setArchiving} title={`Archive #${channel.name}?`} description="Its conversations and tasks stay in the space." confirmLabel="Archive" cancelLabel="Keep it" destructive busy={busy} onConfirm={() => void archive()} />
    </>
  );
}
