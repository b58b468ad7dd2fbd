// The inbox deck ("/inbox"): one card at a time for what needs the member,
// the quick reads as a list, all of it cleared by mouse or keyboard.
import { startTransition, useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { ArrowDownUp, Loader2 } from 'lucide-react';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';
import { Kbd } from '../../kit/Kbd';
import { Skeleton } from '../../kit/Skeleton';
import { useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { session } from '../../session/session';
import { useTitle } from '../../views/useTitle';
import { activeOf, cycleFilter, deckList, deckReducer, estimateMinutes, initialDeck, readDeckPrefs, writeDeckPrefs, type DeckAction, type DeckFilter } from '../deck';
import { decide } from '../gates';
import { useAgentsDirectory } from '../../lib/directory';
import { useInboxFeed, directoryName } from '../runtime';
import { inboxStore, itemList, setActiveHold, type InboxState } from '../store';
import { useStoreInTransition } from '../transitionStore';
import { snoozeTomorrow } from '../snooze';
import { actorLabel } from '../summary';
import { expiredCauseOf, isGateKind, type InboxItem } from '../types';
import { InboxCard } from './Card';
import { archiveSelection, QuickList, SELECT_MAX } from './QuickList';
import { OrgSuggestions } from './Suggestions';
import { clearItem, markSeen } from './triage';

const CHORD_MS = 1_200;

function isTyping(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el) return false;
  return el.isContentEditable || el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT';
}
const isPressable = (target: EventTarget | null) => {
  const el = target as HTMLElement | null;
  return !!el && (el.tagName === 'BUTTON' || el.tagName === 'A' || el.getAttribute('role') === 'tab');
};

const selectItems = (s: InboxState) => s.items;

const FILTER_LABELS = (f: DeckFilter, name: (id: string) => string) =>
  f.kind === 'all' ? 'All' : f.kind === 'bucket' ? (f.bucket === 'action' ? 'Needs you' : 'Quick reads') : name(f.agentId);

export function InboxScreen() {
  useTitle('Inbox');
  const navigate = useNavigate();
  const memberId = useStore(session, (s) => s.member?.id ?? null);
  const orgId = useStore(session, (s) => s.activeOrgId);
  const feed = useInboxFeed(true);
  const directory = useAgentsDirectory(true);
  // The deck draws the items in transitions: a busy stream or a first load
  // of thousands renders in slices that yield to input, and the keys act on
  // what the member sees.
  const itemsById = useStoreInTransition(inboxStore, selectItems, null);
  const expired = useStore(inboxStore, (s) => s.expiredCause);
  const connection = useStore(inboxStore, (s) => s.connection);
  const [deck, dispatch] = useReducer(deckReducer, memberId, (id) => initialDeck(readDeckPrefs(id)));
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const [help, setHelp] = useState(false);
  // A new filter or order draws thousands of rows anew: as a transition, in slices that yield to input.
  const redeck = useCallback((action: DeckAction) => startTransition(() => dispatch(action)), []);
  const chordUntil = useRef(0);
  const screen = useRef<HTMLElement>(null);
  const scrollerOf = useCallback(() => screen.current, []);
  const lastUndo = useRef<(() => void) | null>(null);

  const all = useMemo(() => (itemsById ? itemList(itemsById) : []), [itemsById]);
  const list = useMemo(() => deckList(all, { filter: deck.filter, sortMode: deck.sortMode }), [all, deck.filter, deck.sortMode]);
  const { item: active, index } = activeOf(list, deck);
  const quick = deck.filter.kind === 'bucket' && deck.filter.bucket === 'quick';
  const label = useCallback((i: InboxItem) => actorLabel(i, memberId, (id) => directoryName(directory.data, id)), [memberId, directory.data]);
  const agentName = (id: string) => directoryName(directory.data, id) ?? 'Agent';

  useEffect(() => writeDeckPrefs(memberId, deck), [memberId, deck.filter, deck.sortMode]); // eslint-disable-line react-hooks/exhaustive-deps
  // The card the member looks at holds still and counts as seen.
  useEffect(() => {
    setActiveHold(active?.id ?? null);
    if (active && !quick) markSeen(active);
  }, [active?.id, quick]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => setActiveHold(null), []);

  const listRef = useRef(list);
  listRef.current = list;
  // Stable across list changes, so the cards holding it draw again only when their item does.
  const clear = useCallback((item: InboxItem, action: 'dismiss' | 'archive' | 'snooze', snoozedUntil?: string) => {
    const shown = listRef.current;
    dispatch({ type: 'clear', itemId: item.id, action, snoozedUntil, at: Date.now(), list: shown });
    lastUndo.current = clearItem(item, action, (back) => dispatch({ type: 'setActive', id: back.id, list: [...shown, back] }), snoozedUntil).undo;
  }, []);

  const archiveSelected = useCallback(() => {
    const rows = list.filter((r) => selected.has(r.id));
    if (rows.length === 0) return;
    lastUndo.current = null;
    void archiveSelection(rows, setSelected, () => setSelected(new Set())).then((undo) => (lastUndo.current = undo));
  }, [list, selected]);

  const toggleSelect = useCallback((id: string) => {
    setSelected((cur) => {
      const next = new Set(cur);
      if (next.has(id)) next.delete(id);
      else if (next.size >= SELECT_MAX) {
        toast('warning', `You can select up to ${SELECT_MAX} at a time`);
        return cur;
      } else next.add(id);
      return next;
    });
  }, []);

  const activate = useCallback((id: string) => dispatch({ type: 'setActive', id, list: listRef.current }), []);
  const toggleExpand = useCallback((id: string) => setExpandedId((cur) => (cur === id ? null : id)), []);

  const commit = useCallback((item: InboxItem) => {
    if (expiredCauseOf(item, expired[item.id])) return clear(item, 'archive');
    if (item.kind === 'elicitation' && item.payload?.gateId) {
      document.querySelector<HTMLTextAreaElement>(`[data-item="${CSS.escape(item.id)}"] [data-slot="gate-answer"]`)?.focus();
      return;
    }
    if (isGateKind(item.kind) && item.payload?.gateId) {
      void decide(item, { kind: 'accept' }).then((out) => (out.ok ? toast('success', out.toast) : out.message && toast('error', out.message)));
      return;
    }
    clear(item, 'archive');
  }, [clear, expired]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isTyping(e.target)) return;
      if (e.key === 'Enter' && !(e.metaKey || e.ctrlKey) && isPressable(e.target)) return;
      if (e.altKey) return;
      const now = Date.now();
      if (now < chordUntil.current) {
        chordUntil.current = 0;
        return;
      }
      if (e.key === 'g' && !e.metaKey && !e.ctrlKey) {
        chordUntil.current = now + CHORD_MS;
        return;
      }
      const mod = e.metaKey || e.ctrlKey;
      if (mod && e.key !== 'Enter') return;
      let handled = true;
      switch (e.key) {
        case 'j': case 'ArrowDown': dispatch({ type: 'skip', delta: 1, list }); break;
        case 'k': case 'ArrowUp': dispatch({ type: 'skip', delta: -1, list }); break;
        case 'u': case 'Home': if (list[0]) dispatch({ type: 'setActive', id: list[0].id, list }); break;
        case 'e':
          if (quick && selected.size > 0) archiveSelected();
          else if (active) clear(active, 'archive');
          break;
        case 's': if (active) clear(active, 'snooze', snoozeTomorrow(new Date()).toISOString()); break;
        case 'r':
          if (active && isGateKind(active.kind) && active.payload?.gateId) {
            void decide(active, { kind: 'reject' }).then((out) => (out.ok ? toast('success', out.toast) : out.message && toast('error', out.message)));
          }
          break;
        case 'x': if (quick && expandedId) toggleSelect(expandedId); else if (quick && active) toggleSelect(active.id); break;
        case 'Enter':
          if (mod) { if (active) commit(active); }
          else if (quick && active) setExpandedId((cur) => (cur === active.id ? null : active.id));
          else handled = false;
          break;
        case 'Escape':
          if (expandedId) setExpandedId(null);
          else (document.activeElement as HTMLElement | null)?.blur();
          break;
        case 'z': {
          const undo = lastUndo.current;
          lastUndo.current = null;
          undo?.();
          break;
        }
        case 'f': redeck({ type: 'setFilter', filter: cycleFilter(deck.filter, all, 1), list: deckList(all, { ...deck, filter: cycleFilter(deck.filter, all, 1) }) }); break;
        case 'F': redeck({ type: 'setFilter', filter: cycleFilter(deck.filter, all, -1), list: deckList(all, { ...deck, filter: cycleFilter(deck.filter, all, -1) }) }); break;
        case 't': redeck({ type: 'setSortMode', sortMode: deck.sortMode === 'priority' ? 'recency' : 'priority' }); break;
        case '?': setHelp((v) => !v); break;
        default: handled = false;
      }
      if (handled) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [list, all, active, deck, quick, selected, expandedId, clear, commit, archiveSelected, toggleSelect, redeck]);

  const cardActions = useMemo(() => ({ clear, label }), [clear, label]);
  const minutes = estimateMinutes(list);
  const filters: DeckFilter[] = [{ kind: 'all' }, { kind: 'bucket', bucket: 'action' }, { kind: 'bucket', bucket: 'quick' }];
  const setFilter = (filter: DeckFilter) => redeck({ type: 'setFilter', filter, list: deckList(all, { ...deck, filter }) });
  const showError = feed.isError && all.length === 0;

  return (
    <section ref={screen} data-slot="inbox-screen" className="mx-auto flex h-full w-full max-w-3xl flex-col gap-4 overflow-y-auto px-6 py-6">
      <header className="flex flex-wrap items-center gap-2">
        <h1 className="text-xl font-semibold">Inbox</h1>
        {connection === 'reconnecting' && (
          <span className="flex items-center gap-1 text-[0.75rem] text-text-tertiary"><Loader2 className="size-3 animate-spin" aria-hidden="true" />Reconnecting to live updates…</span>
        )}
        <div role="tablist" aria-label="Filter" className="ml-auto flex items-center gap-1">
          {filters.map((f) => {
            const on = JSON.stringify(f) === JSON.stringify(deck.filter);
            return (
              <Button key={JSON.stringify(f)} role="tab" aria-selected={on} size="sm" variant={on ? 'secondary' : 'ghost'} onClick={() => setFilter(f)}>
                {FILTER_LABELS(f, agentName)}
              </Button>
            );
          })}
          {deck.filter.kind === 'agent' && <Button role="tab" aria-selected size="sm" variant="secondary">{FILTER_LABELS(deck.filter, agentName)}</Button>}
        </div>
        <Button size="sm" variant="ghost" aria-label={deck.sortMode === 'priority' ? 'Sorted by priority' : 'Sorted by recency'} onClick={() => redeck({ type: 'setSortMode', sortMode: deck.sortMode === 'priority' ? 'recency' : 'priority' })}>
          <ArrowDownUp className="size-3.5" aria-hidden="true" />{deck.sortMode === 'priority' ? 'Priority' : 'Recent'}
        </Button>
      </header>
      {list.length > 0 && (
        <p className="flex gap-3 text-[0.8125rem] text-text-tertiary" data-slot="inbox-progress">
          {!quick && <span>{index + 1} of {list.length}</span>}
          <span title="Estimated time to clear">{minutes} min</span>
        </p>
      )}
      {(feed.isPending && all.length === 0) || !itemsById ? (
        <div className="flex flex-col gap-2"><Skeleton className="h-40" /><Skeleton className="h-8" /></div>
      ) : showError ? (
        <div data-slot="inbox-error" className="flex flex-col items-center gap-2 py-16 text-center">
          <h2 className="font-semibold">Couldn’t load your inbox</h2>
          <p className="text-text-secondary">Something went wrong fetching your items. Try again.</p>
          <Button size="sm" onClick={feed.refetch}>Try again</Button>
        </div>
      ) : list.length === 0 ? (
        <div data-slot="inbox-empty" className="flex flex-col items-center gap-2 py-16 text-center">
          <h2 className="text-base font-semibold">All clear</h2>
          <p className="text-text-secondary">Nothing needs you. Your agents will write when something does.</p>
          <Button size="sm" variant="secondary" onClick={() => void navigate({ to: '/inbox/ledger' })}>View auto-archived</Button>
        </div>
      ) : quick ? (
        <QuickList rows={list} expandedId={expandedId} selected={selected} label={label} activeId={active?.id ?? null}
          onActivate={activate} onToggleExpand={toggleExpand} onToggleSelect={toggleSelect} onArchiveSelected={archiveSelected} scrollerOf={scrollerOf} />
      ) : (
        <div className={cn('relative isolate pb-4')} data-direction={deck.direction}>
          {active && <InboxCard key={active.id} item={active} expired={expiredCauseOf(active, expired[active.id])} actions={cardActions} />}
          {list.slice(index + 1, index + 3).map((behind, n) => (
            <InboxCard key={behind.id} item={behind} active={false} stacked={n + 1} expired={expiredCauseOf(behind, expired[behind.id])} actions={cardActions} />
          ))}
        </div>
      )}
      <OrgSuggestions orgId={orgId} deckItems={all} />
      <p className="mt-auto flex flex-wrap gap-x-3 gap-y-1 text-[0.75rem] text-text-tertiary">
        <span><Kbd>j</Kbd>/<Kbd>k</Kbd> move</span><span><Kbd>e</Kbd> archive</span><span><Kbd>s</Kbd> snooze</span><span><Kbd>z</Kbd> undo</span><span><Kbd>?</Kbd> shortcuts</span>
      </p>
      {help && (
        <div role="dialog" aria-label="Inbox shortcuts" className="rounded-xl border border-line bg-surface p-3 text-[0.8125rem]">
          <ul className="grid grid-cols-2 gap-1">
            {[['j / ↓', 'Next card'], ['k / ↑', 'Previous card'], ['u / Home', 'Jump to newest'], ['e', 'Archive'], ['s', 'Snooze'], ['r', 'Reject'], ['Ctrl ⏎', 'Approve'], ['x', 'Select'], ['⏎', 'Expand'], ['z', 'Undo'], ['f / F', 'Filter'], ['t', 'Sort']].map(([k, v]) => (
              <li key={k} className="flex gap-2"><Kbd>{k}</Kbd><span>{v}</span></li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
