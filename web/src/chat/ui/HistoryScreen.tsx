// Saved chats: grouped by when they were last active, searchable, with pin
// and delete.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { Pin, Trash2 } from 'lucide-react';
import { api, apiPath } from '../../gateway/api';
import { queryClient } from '../../gateway/queryClient';
import { Button } from '../../kit/Button';
import { ConfirmDialog } from '../../kit/Dialog';
import { Input } from '../../kit/Input';
import { Skeleton } from '../../kit/Skeleton';
import { toast } from '../../lib/toast';
import { useTitle } from '../../views/useTitle';
import { conversationsKey, fetchConversations, type ConversationSummary } from '../conversations';
import { CONVERSATION_CAP, dropConversation } from '../store';

const DAY = 86_400_000;
export function historyGroup(c: ConversationSummary, now: Date): string {
  if (c.pinned) return 'Pinned';
  const at = Date.parse(c.updatedAt ?? c.createdAt ?? '');
  if (Number.isNaN(at)) return 'Earlier';
  const startOfToday = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (at >= startOfToday) return 'Today';
  if (at >= startOfToday - DAY) return 'Yesterday';
  if (at >= startOfToday - 7 * DAY) return 'Previous 7 days';
  if (at >= startOfToday - 30 * DAY) return 'Previous 30 days';
  return 'Earlier';
}
const ORDER = ['Pinned', 'Today', 'Yesterday', 'Previous 7 days', 'Previous 30 days', 'Earlier'];

export function HistoryScreen() {
  useTitle('Chat history');
  const [input, setInput] = useState('');
  const [q, setQ] = useState('');
  const [doomed, setDoomed] = useState<ConversationSummary | null>(null);
  useEffect(() => {
    const t = setTimeout(() => setQ(input.trim()), 200);
    return () => clearTimeout(t);
  }, [input]);
  const list = useQuery({ queryKey: conversationsKey({ q, limit: 50 }), queryFn: () => fetchConversations({ q: q || undefined, limit: 50 }) });
  const items = list.data?.items ?? [];
  const groups = ORDER.map((g) => ({ g, rows: items.filter((c) => historyGroup(c, new Date()) === g) })).filter((x) => x.rows.length);

  const pin = async (c: ConversationSummary) => {
    try {
      await api.api.patchNoContent(apiPath('conversations', c.id), { pinned: !c.pinned });
      void queryClient.invalidateQueries({ queryKey: ['conversations'] });
    } catch {
      toast('error', 'Couldn’t update this chat. Try again.');
    }
  };
  const remove = async () => {
    const c = doomed;
    setDoomed(null);
    if (!c) return;
    try {
      await api.api.delete(apiPath('conversations', c.id));
      dropConversation(c.id);
      void queryClient.invalidateQueries({ queryKey: ['conversations'] });
    } catch {
      toast('error', 'Couldn’t delete this chat. Try again.');
    }
  };

  return (
    <section data-slot="chat-history" className="mx-auto flex w-full max-w-3xl flex-col gap-4 px-6 py-6">
      <header>
        <h1 className="text-xl font-semibold">Chats</h1>
        <p className="text-text-secondary">Your saved chats — up to {CONVERSATION_CAP}. Delete one to free a slot.</p>
      </header>
      <Input type="search" placeholder="Search your chats" aria-label="Search your chats" value={input} onChange={(e) => setInput(e.target.value)} />
      {q && list.data && <p className="text-text-tertiary">{items.length} matches</p>}
      {list.isPending && <div className="flex flex-col gap-2">{[0, 1, 2].map((i) => <Skeleton key={i} className="h-12" />)}</div>}
      {q && list.data && items.length === 0 && <p className="text-text-secondary">No chat matches “{q}”.</p>}
      {groups.map(({ g, rows }) => (
        <section key={g} aria-label={g}>
          <h2 className="mb-1 text-[0.8125rem] font-medium text-text-tertiary">{g}</h2>
          <ul className="flex flex-col">
            {rows.map((c) => (
              <li key={c.id} data-slot="history-row" className="group flex items-center gap-2 rounded-[var(--wendral-radius)] px-2 py-2 hover:bg-surface-hover">
                <Link to="/chat/$conversationId" params={{ conversationId: c.id }} className="min-w-0 flex-1">
                  <p className="truncate font-medium">{c.title || 'Untitled chat'}</p>
                  <p className="truncate text-[0.8125rem] text-text-tertiary">
                    {typeof c.turnCount === 'number' ? (c.turnCount === 1 ? '1 turn' : `${c.turnCount} turns`) : null}
                    {c.unread ? ' · Unread' : ''}{c.preview ? ` · ${c.preview}` : ''}
                  </p>
                </Link>
                <Button size="icon-sm" variant="ghost" aria-label={c.pinned ? 'Unpin' : 'Pin'} onClick={() => void pin(c)}><Pin className="size-3.5" aria-hidden="true" /></Button>
                <Button size="icon-sm" variant="ghost" aria-label="Delete" onClick={() => setDoomed(c)}><Trash2 className="size-3.5" aria-hidden="true" /></Button>
              </li>
            ))}
          </ul>
        </section>
      ))}
      <ConfirmDialog open={doomed !== null} onOpenChange={(o) => !o && setDoomed(null)} title="Delete this chat?"
        description={`This removes “${doomed?.title || 'Untitled chat'}” from your history. It can’t be undone.`} confirmLabel="Delete" destructive onConfirm={() => void remove()} />
    </section>
  );
}
