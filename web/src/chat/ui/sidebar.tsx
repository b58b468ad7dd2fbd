// The chats area of the sidebar: "New chat" and the recent conversations;
// and the rail's unread-chats badge.
import { useQuery } from '@tanstack/react-query';
import { Link, useRouterState } from '@tanstack/react-router';
import { SquarePen } from 'lucide-react';
import { cn } from '../../kit/cn';
import { StateDot } from '../../kit/Avatar';
import { SidebarGroup } from '../../layout/AreaSidebar';
import { setAreaBadge, unreadChatsBadge } from '../../layout/badges';
import { setSidebarHeader } from '../../layout/AppLayout';
import { registerSidebarAction, registerSidebarSection, type SidebarContext } from '../../layout/sidebarSections';
import { queryClient } from '../../gateway/queryClient';
import { conversationsKey, fetchConversations, fetchConversationEntries, installChatHooks } from '../conversations';
import { chatStore, newConversation, unreadCount } from '../store';
import { LiveWorkPill } from './LiveWorkPill';
import { useFramedChat } from './framed';
import type { Conversation } from '../types';

// The same map while the same chats are turning, for the store's equality check.
let turningLast = new Map<string, 'working' | 'waiting'>();
function turningChats(conversations: Record<string, Conversation>): Map<string, 'working' | 'waiting'> {
  const next = new Map<string, 'working' | 'waiting'>();
  for (const c of Object.values(conversations)) {
    if (c.turnState === 'streaming') next.set(c.id, 'working');
    else if (c.turnState === 'awaiting_confirm') next.set(c.id, 'waiting');
  }
  const same = next.size === turningLast.size && [...next].every(([k, v]) => turningLast.get(k) === v);
  if (!same) turningLast = next;
  return turningLast;
}

function Recents({ context }: { context: SidebarContext }) {
  const limit = context.prefs.recentCount;
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const list = useQuery({ queryKey: conversationsKey({ limit }), queryFn: () => fetchConversations({ limit }) });
  // Only which chats have a turn under way: the list is not drawn again with every frame of an answer.
  const turning = useFramedChat((s) => turningChats(s.conversations));
  if (!context.prefs.showChats || !context.prefs.showRecent || !list.data?.items.length) return null;
  return (
    <SidebarGroup title="Recents">
      <ul className="flex flex-col gap-0.5">
        {list.data.items.slice(0, limit).map((c) => {
          const to = `/chat/${c.id}`;
          const state = turning.get(c.id);
          return (
            <li key={c.id}>
              <Link to="/chat/$conversationId" params={{ conversationId: c.id }} data-slot="recent-chat"
                onMouseEnter={() => void queryClient.prefetchQuery({ queryKey: ['conversations', c.id, 'messages'], queryFn: () => fetchConversationEntries(c.id), staleTime: 300_000 })}
                className={cn('flex h-8 items-center gap-2 rounded-[var(--wendral-radius)] px-2 text-text-secondary hover:bg-surface-hover hover:text-text', pathname === to && 'bg-surface-hover text-text')}>
                <span className="min-w-0 flex-1 truncate">{c.title || 'Untitled chat'}</span>
                {state && <StateDot state={state} />}
              </Link>
            </li>
          );
        })}
      </ul>
    </SidebarGroup>
  );
}

export function registerChatSidebar(): void {
  installChatHooks();
  registerSidebarAction({
    id: 'new-chat', area: 'chats', label: 'New chat', icon: SquarePen,
    visible: (c) => c.prefs.showChats,
    run: (c) => {
      newConversation();
      c.navigate('/chat');
    },
  });
  registerSidebarSection({ id: 'recent-chats', area: 'chats', Component: Recents });
  setSidebarHeader(() => <LiveWorkPill />);
  let last = -1;
  chatStore.subscribe(() => {
    const n = unreadCount();
    if (n === last) return;
    last = n;
    setAreaBadge('chats', unreadChatsBadge(n));
  });
}
