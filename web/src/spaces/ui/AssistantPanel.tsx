// "Ask Wendral privately": a private chat with the assistant about one
// thread, whose finished answers can be shared into the thread.
import { useState } from 'react';
import { X } from 'lucide-react';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { Textarea } from '../../kit/Input';
import { Spinner } from '../../kit/Spinner';
import { toast } from '../../lib/toast';
import { askPrivately, shareToThread, type AssistantTurn } from '../work';

interface Exchange { id: string; question: string; turn: AssistantTurn | null; failed: boolean; shared: boolean }

const receiptOf = (x: Exchange) => (x.failed ? 'Something went wrong' : !x.turn || x.turn.status === 'running' ? 'Thinking…' : x.shared ? 'Visible to this thread' : 'Only visible to you');

export function AssistantPanel({ spaceId, threadId, onClose }: { spaceId: string; threadId: string; onClose: () => void }) {
  const [draft, setDraft] = useState('');
  const [exchanges, setExchanges] = useState<Exchange[]>([]);
  const update = (id: string, patch: Partial<Exchange>) => setExchanges((list) => list.map((x) => (x.id === id ? { ...x, ...patch } : x)));
  const ask = async () => {
    const question = draft.trim();
    if (!question) return;
    const id = crypto.randomUUID();
    setDraft('');
    setExchanges((list) => [...list, { id, question, turn: null, failed: false, shared: false }]);
    try {
      update(id, { turn: await askPrivately(spaceId, threadId, question) });
    } catch {
      update(id, { failed: true });
    }
  };
  const share = async (x: Exchange) => {
    const out = await shareToThread(threadId, x.turn ?? { turnId: '', text: '', status: 'running' });
    if (out.ok) update(x.id, { shared: true });
    toast(out.ok ? 'success' : 'error', out.message);
  };
  const busy = exchanges.some((x) => !x.turn && !x.failed);
  return (
    <aside data-slot="assistant-panel" aria-label="Ask Wendral privately" className="flex w-80 shrink-0 flex-col border-l border-line bg-surface">
      <header className="flex items-center gap-2 border-b border-line px-3 py-2">
        <h2 className="font-semibold">Ask Wendral privately</h2>
        <Button variant="ghost" size="icon-sm" className="ml-auto" aria-label="Close" onClick={onClose}><X className="size-4" aria-hidden="true" /></Button>
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-3">
        {exchanges.length === 0 && <p className="text-text-secondary">Ask about this thread. Nobody else sees it unless you share it.</p>}
        {exchanges.map((x) => (
          <div key={x.id} data-slot="assistant-exchange" className="flex flex-col gap-1.5">
            <p className="self-end rounded-xl bg-surface-hover px-2.5 py-1.5">{x.question}</p>
            {x.turn?.text && <p className="whitespace-pre-wrap">{x.turn.text}</p>}
            <div className="flex items-center gap-2 text-[0.75rem]">
              {!x.turn && !x.failed && <Spinner />}
              <Badge tone={x.failed ? 'warning' : 'neutral'}>{receiptOf(x)}</Badge>
              {x.turn && !x.shared && !x.failed && <Button size="sm" variant="ghost" onClick={() => void share(x)}>Share to thread</Button>}
            </div>
          </div>
        ))}
      </div>
      <form className="flex flex-col gap-1.5 border-t border-line p-3" onSubmit={(e) => {
        e.preventDefault();
        void ask();
      }}>
        <Textarea aria-label="Ask Wendral" placeholder="Ask about this thread…" rows={2} value={draft} onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              void ask();
            }
          }} />
        <Button size="sm" type="submit" className="self-end" disabled={busy || !draft.trim()}>Ask</Button>
      </form>
    </aside>
  );
}
