// Favourite rows (the Favorites sidebar, and "Pinned" in the agents and
// spaces areas), the picker that adds them, and the Directory section.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link, useRouterState } from '@tanstack/react-router';
import { BotMessageSquare, Hash, LayoutGrid, MessageSquare, MoreHorizontal, Plus, SquarePlus, Star } from 'lucide-react';
import { Avatar, StateDot } from '../kit/Avatar';
import { Badge, countLabel } from '../kit/Badge';
import { Button } from '../kit/Button';
import { cn } from '../kit/cn';
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuTrigger } from '../kit/ContextMenu';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../kit/Dialog';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '../kit/DropdownMenu';
import { Input } from '../kit/Input';
import { Skeleton } from '../kit/Skeleton';
import { Hint } from '../kit/Tooltip';
import { api } from '../gateway/api';
import { queryClient } from '../gateway/queryClient';
import { agentName, useAgentsDirectory, useMemberSpaces, type DirectoryAgent, type MemberSpace } from '../lib/directory';
import { spaceFullQuery } from '../lib/spaces';
import { useStore } from '../lib/store';
import { activityRegistry, mergeActivity, useLiveSpaces } from '../inbox/activity';
import { conversationsKey, fetchConversations } from '../chat/conversations';
import { useFramedChat } from '../chat/ui/framed';
import { SNAPSHOT_KEYS } from '../session/snapshot';
import { SidebarGroup } from './AreaSidebar';
import { directoryState, favoriteLink, isFavorite, pickerMatches, showArea, threadTooltip, unreadOf } from './favorites';
import { favoriteIdentity, moveFavorite, toggleFavorite, type Favorite } from './sidebarPrefs';
import { setFavoritesBody } from './AppLayout';
import { isManager, registerSidebarAction, registerSidebarSection, type SidebarContext } from './sidebarSections';

const SPACES_UNREAD_FRESH_MS = 30_000;
const rowClass = 'group flex h-8 items-center gap-2 rounded-[var(--wendral-radius)] px-2 text-text-secondary hover:bg-surface-hover hover:text-text';

export function useSpacesUnread(enabled = true) {
  return useQuery({
    queryKey: SNAPSHOT_KEYS.spacesUnread,
    queryFn: () => api.api.get<Record<string, number>>('/v2/members/me/spaces/unread'),
    staleTime: SPACES_UNREAD_FRESH_MS,
    refetchInterval: SPACES_UNREAD_FRESH_MS,
    enabled,
  });
}

function useRecentChats(limit: number, enabled = true) {
  return useQuery({ queryKey: conversationsKey({ limit }), queryFn: () => fetchConversations({ limit }), enabled });
}

function useAgentActivity(): Record<string, 'working' | 'waiting'> {
  const sources = useStore(activityRegistry, (s) => s.sources);
  return Object.fromEntries(mergeActivity(sources).map((a) => [a.agentId, a.activity]));
}

const unreadLabel = (n: number) => `${n} unread`;

function UnreadBadge({ count }: { count: number }) {
  const text = countLabel(count);
  if (!text) return null;
  return <Badge tone="accent" data-slot="unread-count" aria-label={unreadLabel(count)}>{text}</Badge>;
}

/** The favourite toggle of a picker or directory row. */
function FavoriteToggle({ scope, favorite, favorites, name, subtle = false }: { scope: string | null; favorite: Favorite; favorites: Favorite[]; name: string; subtle?: boolean }) {
  const on = isFavorite(favorites, favorite);
  const label = on ? `Remove ${name} from Favorites` : `Add ${name} to Favorites`;
  return (
    <Hint label={label}>
      <Button variant="ghost" size="icon-xs" aria-label={label} aria-pressed={on} data-slot="favorite-toggle" disabled={!scope}
        className={cn(subtle && !on && 'opacity-0 group-hover:opacity-100 group-focus-within:opacity-100 focus-visible:opacity-100')}
        onClick={(e) => {
          e.preventDefault();
          e.stopPropagation();
          toggleFavorite(scope, favorite);
        }}>
        <Star className={cn('size-3.5', on && 'fill-accent text-accent')} aria-hidden="true" />
      </Button>
    </Hint>
  );
}

interface Names {
  agents: Map<string, DirectoryAgent>;
  spaces: Map<string, MemberSpace>;
  chats: Map<string, string>;
}

function nameOf(f: Favorite, names: Names): string {
  if (f.kind === 'agent') {
    const a = names.agents.get(f.id);
    return a ? agentName(a) : f.label;
  }
  if (f.kind === 'space') {
    const s = names.spaces.get(f.id)?.name;
    return typeof s === 'string' && s.trim() ? s.trim() : f.label;
  }
  if (f.kind === 'chat') return names.chats.get(f.id)?.trim() || f.label;
  return f.label;
}

function FavoriteRow({ favorite, index, first, last, names, mode, context, live, unread, onMove }: {
  favorite: Favorite; index: number; first: boolean; last: boolean; names: Names; mode: 'favorites' | 'pinned';
  context: SidebarContext; live: 'working' | 'waiting' | null; unread: number; onMove: (index: number, direction: 1 | -1) => void;
}) {
  const name = nameOf(favorite, names);
  const to = favoriteLink(favorite);
  const current = useRouterState({ select: (s) => s.location.pathname === to });
  const removeLabel = mode === 'favorites' ? 'Remove from Favorites' : 'Unpin';
  const remove = () => toggleFavorite(context.scope, favorite);
  const tooltip = favorite.kind === 'thread' ? threadTooltip(name, (() => {
    const s = names.spaces.get(favorite.spaceId)?.name;
    return typeof s === 'string' ? s : null;
  })()) : null;
  const prefetch = favorite.kind === 'space' ? () => void queryClient.prefetchQuery(spaceFullQuery(favorite.id)) : undefined;
  const Icon = favorite.kind === 'space' ? LayoutGrid : favorite.kind === 'thread' ? Hash : MessageSquare;
  const link = (
    <Link to={to} data-slot="favorite-row" data-kind={favorite.kind} aria-current={current ? 'page' : undefined} title={tooltip ?? undefined}
      onMouseEnter={prefetch} onFocus={prefetch}
      onClick={() => {
        if (current) showArea();
      }}
      className={cn(rowClass, 'min-w-0 flex-1 pr-1', current && 'bg-surface-hover text-text')}>
      {favorite.kind === 'agent' ? <Avatar name={name} src={names.agents.get(favorite.id)?.avatarUrl} size={20} /> : <Icon className="size-4 shrink-0" aria-hidden="true" />}
      <span className="min-w-0 flex-1 truncate">{name}</span>
      {live && <StateDot state={live} />}
      {favorite.kind === 'space' && <UnreadBadge count={unread} />}
    </Link>
  );
  return (
    <li className="group flex items-center">
      <ContextMenu>
        <ContextMenuTrigger asChild>{link}</ContextMenuTrigger>
        <ContextMenuContent>
          <ContextMenuItem disabled={first} onSelect={() => onMove(index, -1)}>Move up</ContextMenuItem>
          <ContextMenuItem disabled={last} onSelect={() => onMove(index, 1)}>Move down</ContextMenuItem>
          <ContextMenuItem onSelect={remove}>Unpin</ContextMenuItem>
        </ContextMenuContent>
      </ContextMenu>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" size="icon-xs" aria-label={`Options for ${name}`} data-slot="favorite-options"
            className="shrink-0 opacity-0 group-hover:opacity-100 group-focus-within:opacity-100 focus-visible:opacity-100 data-[state=open]:opacity-100">
            <MoreHorizontal className="size-3.5" aria-hidden="true" />
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          <DropdownMenuItem disabled={first} onSelect={() => onMove(index, -1)}>Move up</DropdownMenuItem>
          <DropdownMenuItem disabled={last} onSelect={() => onMove(index, 1)}>Move down</DropdownMenuItem>
          <DropdownMenuItem onSelect={remove}>{removeLabel}</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
    </li>
  );
}

function useNames(context: SidebarContext, needAgents: boolean): Names {
  const agents = useAgentsDirectory(needAgents);
  const spaces = useMemberSpaces();
  const chats = useRecentChats(context.prefs.recentCount);
  return {
    agents: new Map((agents.data ?? []).map((a) => [a.id, a])),
    spaces: new Map((spaces.data ?? []).map((s) => [s.id, s])),
    chats: new Map((chats.data?.items ?? []).map((c) => [c.id, c.title ?? ''])),
  };
}

/** The favourite rows of the given kinds, in their stored order. */
function FavoriteRows({ context, kinds, mode }: { context: SidebarContext; kinds: Favorite['kind'][]; mode: 'favorites' | 'pinned' }) {
  const all = context.prefs.favorites;
  const shown = all.map((f, index) => ({ f, index })).filter(({ f }) => kinds.includes(f.kind));
  const names = useNames(context, shown.some(({ f }) => f.kind === 'agent'));
  const unread = useSpacesUnread(shown.some(({ f }) => f.kind === 'space'));
  const activity = useAgentActivity();
  const chatsLive = useFramedChat((s) => s.conversations);
  const spacesLive = useLiveSpaces();
  const restrict = mode === 'pinned' ? kinds : undefined;
  const onMove = (index: number, direction: 1 | -1) => moveFavorite(context.scope, index, direction, restrict);
  if (shown.length === 0) return null;
  return (
    <ul className="flex flex-col gap-0.5" data-slot="favorite-rows">
      {shown.map(({ f, index }, n) => {
        const turn = f.kind === 'chat' ? chatsLive[f.id]?.turnState : undefined;
        const live = f.kind === 'agent' ? (activity[f.id] ?? null)
          : f.kind === 'space' ? (spacesLive[f.id] ?? null)
          : turn === 'streaming' ? 'working' : turn === 'awaiting_confirm' ? 'waiting' : null;
        return (
          <FavoriteRow key={favoriteIdentity(f)} favorite={f} index={index} first={n === 0} last={n === shown.length - 1} names={names}
            mode={mode} context={context} live={live} unread={f.kind === 'space' ? unreadOf(unread.data, f.id) : 0} onMove={onMove} />
        );
      })}
    </ul>
  );
}

/** The body of the Favorites sidebar: every kind, with the picker. */
export function FavoritesBody({ context }: { context: SidebarContext }) {
  const [picking, setPicking] = useState(false);
  return (
    <div data-slot="favorites-body" className="flex flex-col gap-2">
      <Button variant="outline" size="sm" className="justify-start" disabled={!context.scope} onClick={() => setPicking(true)}>
        <Plus className="size-3.5" aria-hidden="true" />Add favorites
      </Button>
      {context.prefs.favorites.length === 0
        ? <p className="px-2 py-1 text-text-secondary">No favorites yet.</p>
        : <FavoriteRows context={context} kinds={['agent', 'space', 'thread', 'chat']} mode="favorites" />}
      {picking && <FavoritesPicker context={context} onClose={() => setPicking(false)} />}
    </div>
  );
}

export function PinnedSection({ context, kinds }: { context: SidebarContext; kinds: Favorite['kind'][] }) {
  if (!context.prefs.favorites.some((f) => kinds.includes(f.kind))) return null;
  return (
    <SidebarGroup title="Pinned">
      <FavoriteRows context={context} kinds={kinds} mode="pinned" />
    </SidebarGroup>
  );
}

function LoadFailed({ onRetry }: { onRetry: () => void }) {
  return (
    <div role="alert" className="flex flex-col items-start gap-1 px-2 py-1 text-text-secondary">
      <p>Couldn’t load these items. Try again.</p>
      <Button variant="outline" size="sm" onClick={onRetry}>Try again</Button>
    </div>
  );
}

export function DirectorySection({ context, kind }: { context: SidebarContext; kind: 'agent' | 'space' }) {
  const agents = useAgentsDirectory(kind === 'agent');
  const spaces = useMemberSpaces(kind === 'space');
  const unread = useSpacesUnread(kind === 'space');
  const activity = useAgentActivity();
  const spacesLive = useLiveSpaces();
  const q = kind === 'agent' ? agents : spaces;
  const items = q.data as Array<DirectoryAgent | MemberSpace> | undefined;
  const state = directoryState({ loading: q.isPending, failed: q.isError, items }, context.prefs.favorites, kind);
  if (state.kind === 'hidden') return null;
  const plural = kind === 'agent' ? 'agents' : 'spaces';
  return (
    <SidebarGroup title="Directory">
      {state.kind === 'loading' && (
        <div data-slot="directory-loading" className="flex flex-col gap-1 px-2">
          {[0, 1, 2].map((n) => <Skeleton key={n} className="h-7" />)}
        </div>
      )}
      {state.kind === 'failed' && <LoadFailed onRetry={() => void q.refetch()} />}
      {state.kind === 'none' && <p className="px-2 py-1 text-text-secondary">{kind === 'agent' ? 'No agents yet' : 'No spaces yet'}</p>}
      {state.kind === 'rows' && (
        <ul className="flex flex-col gap-0.5" data-slot="directory-rows">
          {state.rows.map((item) => {
            const name = kind === 'agent' ? agentName(item as DirectoryAgent) : ((item as MemberSpace).name?.trim() || 'Space');
            const favorite: Favorite = { kind, id: item.id, label: name };
            return (
              <li key={item.id}>
                <Link to={favoriteLink(favorite)} data-slot="directory-row" className={rowClass}
                  onMouseEnter={kind === 'space' ? () => void queryClient.prefetchQuery(spaceFullQuery(item.id)) : undefined}>
                  {kind === 'agent'
                    ? <Avatar name={name} src={(item as DirectoryAgent).avatarUrl} size={20} state={activity[item.id] ?? null} />
                    : <LayoutGrid className="size-4 shrink-0" aria-hidden="true" />}
                  <span className="min-w-0 flex-1 truncate">{name}</span>
                  {kind === 'space' && spacesLive[item.id] && <StateDot state={spacesLive[item.id]} />}
                  {kind === 'space' && <UnreadBadge count={unreadOf(unread.data, item.id)} />}
                  <FavoriteToggle scope={context.scope} favorite={favorite} favorites={context.prefs.favorites} name={name} subtle />
                </Link>
              </li>
            );
          })}
          {state.more && (
            <li>
              <Link to={kind === 'agent' ? '/agents' : '/spaces'} aria-label={`View all ${plural}`} className={cn(rowClass, 'text-text-tertiary')}>View all</Link>
            </li>
          )}
        </ul>
      )}
    </SidebarGroup>
  );
}

interface PickerRow { favorite: Favorite; name: string; fields: Array<string | null | undefined>; avatar?: string | null }

function PickerGroup({ title, rows, scope, favorites }: { title: string; rows: PickerRow[]; scope: string | null; favorites: Favorite[] }) {
  if (rows.length === 0) return null;
  return (
    <section aria-label={title} className="flex flex-col gap-0.5">
      <h3 className="px-2 pb-1 text-[0.75rem] font-medium text-text-tertiary">{title}</h3>
      <ul className="flex flex-col gap-0.5">
        {rows.map((r) => (
          <li key={favoriteIdentity(r.favorite)} data-slot="picker-row" className={cn(rowClass, 'text-text')}>
            {r.favorite.kind === 'agent' ? <Avatar name={r.name} src={r.avatar} size={20} />
              : r.favorite.kind === 'space' ? <LayoutGrid className="size-4 shrink-0 text-text-secondary" aria-hidden="true" />
                : <MessageSquare className="size-4 shrink-0 text-text-secondary" aria-hidden="true" />}
            <span className="min-w-0 flex-1 truncate">{r.name}</span>
            <FavoriteToggle scope={scope} favorite={r.favorite} favorites={favorites} name={r.name} />
          </li>
        ))}
      </ul>
    </section>
  );
}

export function FavoritesPicker({ context, onClose }: { context: SidebarContext; onClose: () => void }) {
  const [query, setQuery] = useState('');
  const agents = useAgentsDirectory(true);
  const spaces = useMemberSpaces();
  const chats = useRecentChats(context.prefs.recentCount);
  const favorites = context.prefs.favorites;
  const filter = (rows: PickerRow[]) => rows.filter((r) => pickerMatches(query, r.fields));
  const agentRows = filter((agents.data ?? []).map((a) => {
    const name = agentName(a);
    const role = (a as unknown as { roleTitle?: unknown }).roleTitle;
    const roleTitle = typeof role === 'string' ? role : null;
    return { favorite: { kind: 'agent' as const, id: a.id, label: name }, name, fields: [name, roleTitle, a.slug], avatar: a.avatarUrl };
  }));
  const spaceRows = filter((spaces.data ?? []).map((s) => {
    const name = s.name?.trim() || 'Space';
    return { favorite: { kind: 'space' as const, id: s.id, label: name }, name, fields: [name, null, typeof s.slug === 'string' ? s.slug : null] };
  }));
  const chatRows = filter((chats.data?.items ?? []).map((c) => {
    const name = c.title?.trim() || 'Untitled chat';
    return { favorite: { kind: 'chat' as const, id: c.id, label: name }, name, fields: [name] };
  }));
  const failed = (agents.isError && !agents.data) || (spaces.isError && !spaces.data) || (chats.isError && !chats.data);
  const loading = agents.isPending && !failed;
  const empty = !loading && !failed && agentRows.length + spaceRows.length + chatRows.length === 0;
  const retry = () => {
    if (agents.isError) void agents.refetch();
    if (spaces.isError) void spaces.refetch();
    if (chats.isError) void chats.refetch();
  };
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent data-slot="favorites-picker" className="flex max-h-[80vh] max-w-md flex-col gap-3">
        <DialogTitle>Add favorites</DialogTitle>
        <DialogDescription>Personal shortcuts for this organization. Add space threads from their conversation header.</DialogDescription>
        <Input type="search" value={query} onChange={(e) => setQuery(e.target.value)} placeholder="Search agents, spaces, and chats…" aria-label="Search agents, spaces, and chats…" autoFocus />
        <div className="-mx-2 flex min-h-40 flex-col gap-3 overflow-y-auto">
          {loading && <p className="px-2 text-text-secondary" role="status">Loading…</p>}
          {failed && <div role="alert" className="flex flex-col items-start gap-1 px-2 text-text-secondary">
            <p>Couldn’t load these items. Try again.</p>
            <Button variant="outline" size="sm" onClick={retry}>Try again</Button>
          </div>}
          {!loading && <>
            <PickerGroup title="Agents" rows={agentRows} scope={context.scope} favorites={favorites} />
            <PickerGroup title="Spaces" rows={spaceRows} scope={context.scope} favorites={favorites} />
            <PickerGroup title="Recent chats" rows={chatRows} scope={context.scope} favorites={favorites} />
          </>}
          {empty && <p className="px-2 text-text-secondary">No matches found.</p>}
        </div>
        <DialogFooter>
          <Button onClick={onClose}>Done</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function registerFavoritesSidebar(): void {
  setFavoritesBody((context) => <FavoritesBody context={context} />);
  registerSidebarAction({ id: 'new-space', area: 'spaces', label: 'New space', icon: SquarePlus, run: (c) => c.navigate('/spaces/create') });
  registerSidebarAction({ id: 'new-agent', area: 'agents', label: 'New agent', icon: BotMessageSquare, visible: (c) => isManager(c.role), run: (c) => c.navigate('/agents/new') });
  registerSidebarSection({ id: 'pinned-agents', area: 'agents', Component: ({ context }) => <PinnedSection context={context} kinds={['agent']} /> });
  registerSidebarSection({ id: 'directory-agents', area: 'agents', Component: ({ context }) => <DirectorySection context={context} kind="agent" /> });
  registerSidebarSection({ id: 'pinned-spaces', area: 'spaces', Component: ({ context }) => <PinnedSection context={context} kinds={['space', 'thread']} /> });
  registerSidebarSection({ id: 'directory-spaces', area: 'spaces', Component: ({ context }) => <DirectorySection context={context} kind="space" /> });
}
