// The tray window's view: a quick inbox of what needs the member, the
// agents at work, and a way into the main window. It runs its own short
// boot and calls only the commands the menubar window is granted.
import { useEffect, useMemo, useState } from 'react';
import { ExternalLink, Inbox, Loader2 } from 'lucide-react';
import { api } from '../gateway/api';
import { queryClient } from '../gateway/queryClient';
import { initGateway } from '../gateway/status';
import { cloudOrigins } from '../config';
import { invoke } from '../ipc/core';
import { Avatar } from '../kit/Avatar';
import { Button } from '../kit/Button';
import { cn } from '../kit/cn';
import { useStore } from '../lib/store';
import { installCrossWindowSync } from '../session/crossWindow';
import { clearLocalMirror, isSignedIn, session, setMe, tryRestore, type MeAnswer } from '../session/session';
import { mergeActivity, removeActivitySource, setActivitySource, activityRegistry, type Activity } from '../inbox/activity';
import { useAgentsDirectory } from '../lib/directory';
import { directoryName, useInboxFeed, useProbeSources } from '../inbox/runtime';
import { inboxStore, itemList } from '../inbox/store';
import { actorLabel, menubarSummary, relativeTime } from '../inbox/summary';
import { isWaitingGate } from '../inbox/types';
import { installRequestHooks } from './AppRoot';

async function reconcileSession(): Promise<void> {
  if (!(await tryRestore())) {
    clearLocalMirror();
    return;
  }
  const me = await queryClient.fetchQuery({ queryKey: ['members', 'me'], queryFn: () => api.api.get<MeAnswer>('/v2/members/me'), staleTime: 0 });
  setMe(me);
}

function openMain(): void {
  void invoke('present_main_window')
    .catch(() => undefined)
    .then(() => invoke('hide_menubar_window'))
    .catch(() => undefined);
}

const ROOT_STYLE = 'background: transparent !important; height: 100%; overflow: hidden;';
const BODY_STYLE = 'background: transparent !important; margin: 0; padding: 0; height: 100%; overflow: hidden;';

function useMenubarBoot(): boolean {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    document.documentElement.classList.add('menubar-window');
    document.documentElement.setAttribute('style', ROOT_STYLE);
    document.body.setAttribute('style', BODY_STYLE);
    installRequestHooks();
    let isReady = false;
    let alive = true;
    const { authUrl, apiUrl } = cloudOrigins();
    void (async () => {
      try {
        await initGateway(authUrl, apiUrl);
        if (!alive) return;
        isReady = true;
        setReady(true);
        await reconcileSession();
      } catch (e) {
        console.error('[menubar boot] boot sequence failed:', e);
      }
    })();
    const onFocus = () => {
      if (isReady) reconcileSession().catch((e) => console.error('[menubar focus] reconcileSession failed:', e));
    };
    window.addEventListener('focus', onFocus);
    const offSync = installCrossWindowSync();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      // Handled here: the web view hands an unhandled key back to the window
      // after the page saw it, and with the window hidden by then that hand-back
      // is lost and takes the window's next key press with it.
      e.preventDefault();
      void invoke('hide_menubar_window').catch(() => undefined);
    };
    window.addEventListener('keydown', onKey);
    const cancel = (e: DragEvent) => e.preventDefault();
    window.addEventListener('dragover', cancel);
    window.addEventListener('drop', cancel);
    return () => {
      alive = false;
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('dragover', cancel);
      window.removeEventListener('drop', cancel);
      offSync();
    };
  }, []);
  return ready;
}

function SignedIn() {
  const memberId = useStore(session, (s) => s.member?.id ?? null);
  const orgId = useStore(session, (s) => s.activeOrgId);
  useInboxFeed(true);
  useProbeSources(true);
  const directory = useAgentsDirectory(!!orgId);
  const items = useStore(inboxStore, (s) => s.items);
  const expired = useStore(inboxStore, (s) => s.expiredCause);
  const connection = useStore(inboxStore, (s) => s.connection);
  const sources = useStore(activityRegistry, (s) => s.sources);

  useEffect(() => {
    const agents: Record<string, Activity> = {};
    for (const item of items.values()) {
      const id = item.actor?.agentId;
      if (id && isWaitingGate(item, expired)) agents[id] = 'waiting';
    }
    setActivitySource('inbox', agents);
  }, [items, expired]);
  useEffect(() => () => removeActivitySource('inbox'), []);

  const atWork = useMemo(() => {
    const known = directory.data ?? [];
    return mergeActivity(sources).filter((a) => known.some((d) => d.id === a.agentId)).slice(0, 4);
  }, [sources, directory.data]);
  const summary = useMemo(() => menubarSummary(itemList(items)), [items]);
  const nameOf = (id: string) => directoryName(directory.data, id);
  const now = Date.now();

  return (
    <>
      <header className="flex items-center gap-2 px-4 py-3">
        <h1 className="font-semibold">Inbox</h1>
        {connection === 'reconnecting' && (
          <span className="flex items-center gap-1 text-[0.75rem] text-text-tertiary"><Loader2 className="size-3 animate-spin" aria-hidden="true" />Reconnecting to live updates…</span>
        )}
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-2 pb-2">
        {atWork.length > 0 && (
          <section data-slot="menubar-at-work" aria-label="At work">
            <h2 className="px-2 pb-1 text-[0.6875rem] font-medium uppercase tracking-wide text-text-tertiary">At work</h2>
            <ul>
              {atWork.map((a) => {
                const agent = directory.data?.find((d) => d.id === a.agentId);
                const name = nameOf(a.agentId) ?? 'Agent';
                return (
                  <li key={a.agentId}>
                    <button type="button" data-slot="menubar-agent" data-agent={a.agentId} onClick={openMain}
                      className="flex w-full items-center gap-2 rounded-[var(--wendral-radius)] px-2 py-1.5 text-left hover:bg-surface-hover">
                      <Avatar name={name} src={agent?.avatarUrl} size={20} />
                      <span className="min-w-0 flex-1 truncate">{name}</span>
                      <span className={cn('text-[0.75rem]', a.activity === 'waiting' ? 'text-warning' : 'text-text-tertiary')}>{a.activity === 'waiting' ? 'Needs you' : 'Agent working'}</span>
                    </button>
                  </li>
                );
              })}
            </ul>
          </section>
        )}
        {summary.total === 0 ? (
          <p data-slot="menubar-caught-up" className="px-2 py-6 text-center text-text-secondary">All caught up</p>
        ) : (
          <section aria-label="Needs you">
            <p data-slot="menubar-summary" className="px-2 pb-1 font-medium">
              {summary.head}{summary.tail && <span className="font-normal text-text-tertiary"> {summary.tail}</span>}
            </p>
            <ul>
              {summary.rows.map((item) => {
                const agentId = item.actor?.kind === 'agent' ? item.actor.agentId : null;
                const who = actorLabel(item, memberId, nameOf);
                return (
                  <li key={item.id}>
                    <button type="button" data-slot="menubar-row" data-item={item.id} onClick={openMain}
                      className="flex w-full items-center gap-2 rounded-[var(--wendral-radius)] px-2 py-1.5 text-left hover:bg-surface-hover">
                      <span className={cn('size-1.5 shrink-0 rounded-full', item.state === 'unread' ? 'bg-accent' : 'bg-transparent')} aria-hidden="true" />
                      {agentId && <Avatar name={who} size={16} />}
                      <span className="min-w-0 flex-1">
                        <span className="block truncate text-[0.75rem] text-text-tertiary">{who}</span>
                        <span className="block truncate">{item.title}</span>
                      </span>
                      <span className="shrink-0 text-[0.75rem] text-text-tertiary">{relativeTime(item.createdAt, now)}</span>
                    </button>
                  </li>
                );
              })}
            </ul>
          </section>
        )}
      </div>
    </>
  );
}

export default function MenubarWindow() {
  useMenubarBoot();
  const signedIn = useStore(session, (s) => isSignedIn(s));
  return (
    <div data-slot="menubar-window" className="mx-1 mb-1 flex h-[calc(100%-0.25rem)] flex-col overflow-hidden rounded-xl border border-line bg-surface/95 shadow-xl backdrop-blur">
      {signedIn ? (
        <SignedIn />
      ) : (
        <div data-slot="menubar-signed-out" className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center">
          <Inbox className="size-8 text-text-secondary" aria-hidden="true" />
          <h1 className="font-semibold">Sign in to see your inbox</h1>
          <p className="text-text-secondary">Your decisions and replies will show up here.</p>
          <Button size="sm" onClick={openMain}>Open Wendral</Button>
        </div>
      )}
      <footer className="flex justify-center border-t border-line p-1.5">
        <Button size="sm" variant="ghost" onClick={openMain}><ExternalLink className="size-3.5" aria-hidden="true" />Open the app</Button>
      </footer>
    </div>
  );
}
