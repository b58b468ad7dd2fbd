// Trust suggestions: the decision an inbox card carries, and the
// organisation's pending ones that no card carries, listed under the deck
// where they can also be snoozed (dismissed until a time).
import { memo, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { ArrowRight, Clock } from 'lucide-react';
import { Avatar } from '../../kit/Avatar';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { queryClient } from '../../gateway/queryClient';
import { toast } from '../../lib/toast';
import { approveSuggestion, collectCarried, dismissSuggestion, fetchPendingSuggestions, orgSuggestionsKey, suggestionEvidence, suggestionRefusal, suggestionsOutsideDeck, type TrustSuggestion } from '../decisions';
import type { InboxItem } from '../types';
import { SnoozeMenu } from './SnoozeMenu';

/** A decided suggestion leaves every cached pending list. */
function dropSuggestion(id: string) {
  queryClient.setQueriesData<TrustSuggestion[]>({ queryKey: ['orgs'], predicate: (q) => q.queryKey[2] === 'suggestions' }, (list) => list?.filter((s) => s.id !== id));
}

type Choice = { kind: 'approve' } | { kind: 'dismiss'; mutedUntil?: string };

export function SuggestionDecision({ suggestion, onDecided, snooze = false }: { suggestion: TrustSuggestion; onDecided?: () => void; snooze?: boolean }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const act = async (choice: Choice) => {
    setBusy(true);
    setError(null);
    try {
      await (choice.kind === 'approve' ? approveSuggestion(suggestion.id) : dismissSuggestion(suggestion.id, choice.mutedUntil));
      dropSuggestion(suggestion.id);
      onDecided?.();
      toast('success', choice.kind === 'approve' ? 'Trust change applied' : choice.mutedUntil ? 'Snoozed' : 'Suggestion dismissed');
    } catch (e) {
      setError(suggestionRefusal(e));
    } finally {
      setBusy(false);
    }
  };
  const evidence = suggestionEvidence(suggestion);
  return (
    <div className="flex flex-col gap-2" data-slot="suggestion-body">
      {(suggestion.from || suggestion.to) && (
        <p className="flex items-center gap-1.5 text-[0.8125rem]">
          {suggestion.agentName && <span className="font-medium">{suggestion.agentName}</span>}
          {suggestion.from && <Badge>{suggestion.from}</Badge>}
          {suggestion.to && <><ArrowRight className="size-3.5 text-text-tertiary" aria-label="to" /><Badge tone="accent">{suggestion.to}</Badge></>}
        </p>
      )}
      {evidence && <p className="text-[0.75rem] text-text-tertiary" data-slot="suggestion-evidence">{evidence}</p>}
      <div className="flex gap-2">
        <Button size="sm" data-slot="suggestion-approve" disabled={busy} onClick={() => void act({ kind: 'approve' })}>{suggestion.to ? `Move to ${suggestion.to}` : 'Approve'}</Button>
        <Button size="sm" variant="secondary" disabled={busy} onClick={() => void act({ kind: 'dismiss' })}>Dismiss</Button>
        {snooze && (
          <SnoozeMenu onSnooze={(until) => void act({ kind: 'dismiss', mutedUntil: until })}>
            <Button size="sm" variant="ghost" disabled={busy}><Clock className="size-3.5" aria-hidden="true" />Snooze</Button>
          </SnoozeMenu>
        )}
      </div>
      {error && <p role="alert" className="text-danger">{error}</p>}
    </div>
  );
}

/** The organisation's pending suggestions that the deck does not show; nothing at all when there are none. */
export const OrgSuggestions = memo(function OrgSuggestions({ orgId, deckItems }: { orgId: string | null; deckItems: readonly InboxItem[] }) {
  const pending = useQuery({ queryKey: orgSuggestionsKey(orgId), queryFn: () => fetchPendingSuggestions(orgId!), enabled: !!orgId });
  // A card the member cleared from the deck keeps its suggestion out of this list for the page's life.
  // Each item is looked at once: the deck hands over thousands on every change.
  const carried = useRef(new Set<string>());
  const scanned = useRef(new WeakSet<InboxItem>());
  const shown = suggestionsOutsideDeck(pending.data ?? [], collectCarried(deckItems, carried.current, scanned.current));
  if (shown.length === 0) return null;
  return (
    <section data-slot="org-suggestions" aria-labelledby="org-suggestions-title" className="flex flex-col gap-2">
      <h2 id="org-suggestions-title" className="flex items-center gap-2 text-[0.8125rem] font-semibold text-text-secondary">
        Trust suggestions <Badge>{shown.length}</Badge>
      </h2>
      <ul className="flex flex-col gap-2">
        {shown.map((s) => (
          <li key={s.id} data-slot="org-suggestion" data-suggestion={s.id} className="flex gap-3 rounded-xl border border-line bg-surface p-3">
            <Avatar name={s.agentName ?? 'Agent'} size={22} />
            <div className="min-w-0 flex-1"><SuggestionDecision suggestion={s} snooze /></div>
          </li>
        ))}
      </ul>
    </section>
  );
});
