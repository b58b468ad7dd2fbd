// "Ask Wendral": the command palette. A home view of recent chats, spaces
// and the fixed groups; a query searches every group; Tab asks Wendral.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Check } from 'lucide-react';
import { api, apiPath } from '../gateway/api';
import { Dialog, DialogContent, DialogTitle } from '../kit/Dialog';
import { Kbd } from '../kit/Kbd';
import { cn } from '../kit/cn';
import { fetchConversations } from '../chat/conversations';
import { CONVERSATION_CAP, newConversation } from '../chat/store';
import { setSidebarOpen, sidebarOpen } from '../layout/sidebarOpen';
import { isMacPlatform } from '../lib/platform';
import { useStore } from '../lib/store';
import { signOut } from '../session/auth';
import { isSignedIn, session } from '../session/session';
import { setDensity, setMode, setRadius, setTint, theme, toggleTheme } from '../theme/theme';
import { ACCOUNT, GO_TO, highlight, searchGroups, THEMES, type PaletteGroup, type PaletteItem } from './model';

type View = 'home' | 'themes' | 'density' | 'radius';

interface Named { id: string; name?: string; displayName?: string; slug?: string; title?: string | null }

function usePaletteData(enabled: boolean) {
  const on = { enabled, staleTime: 30_000 };
  const agents = useQuery({ queryKey: ['agents', 'directory'], queryFn: async () => (await api.api.getList<Named>(apiPath('agents', 'directory'))).items, ...on });
  const spaces = useQuery({ queryKey: ['spaces', 'mine'], queryFn: async () => (await api.api.getList<Named>(apiPath('members', 'me', 'spaces'))).items, ...on });
  const chats = useQuery({ queryKey: ['conversations', 'list', { limit: 5 }], queryFn: () => fetchConversations({ limit: 5 }), ...on });
  const count = useQuery({ queryKey: ['conversations', 'count'], queryFn: () => api.api.get<{ count?: number; atCap?: boolean }>(apiPath('conversations', 'count')), ...on });
  return {
    agents: agents.data ?? [], spaces: spaces.data ?? [], chats: chats.data?.items ?? [],
    atCap: count.data?.atCap === true || (count.data?.count ?? 0) >= CONVERSATION_CAP,
  };
}

export default function CommandPalette({ open, onOpenChange, navigate }: { open: boolean; onOpenChange: (open: boolean) => void; navigate: (to: string) => void }) {
  const [query, setQuery] = useState('');
  const [view, setView] = useState<View>('home');
  const [active, setActive] = useState(0);
  const signedIn = useStore(session, (s) => isSignedIn(s) && s.activeOrgId !== null);
  const t = useStore(theme, (s) => s);
  const data = usePaletteData(open && signedIn);
  const input = useRef<HTMLInputElement | null>(null);
  const mac = isMacPlatform();

  const close = () => onOpenChange(false);
  useEffect(() => {
    if (open) return;
    setQuery('');
    setView('home');
  }, [open]);
  const go = (to: string) => () => {
    close();
    navigate(to);
  };

  const groups = useMemo<PaletteGroup[]>(() => {
    const agents: PaletteItem[] = data.agents.map((a) => ({ id: `agent-${a.id}`, label: a.displayName ?? a.name ?? a.slug ?? a.id, hint: a.slug ? `@${a.slug}` : undefined, keywords: [a.slug ?? ''], run: go(`/agents/${encodeURIComponent(a.id)}`) }));
    const spaces: PaletteItem[] = data.spaces.map((s) => ({ id: `space-${s.id}`, label: s.name ?? s.id, run: go(`/spaces/${encodeURIComponent(s.id)}`) }));
    const chats: PaletteItem[] = data.chats.map((c) => ({ id: `chat-${c.id}`, label: c.title || 'Untitled chat', run: go(`/chat/${encodeURIComponent(c.id)}`) }));
    const quick: PaletteItem[] = [
      { id: 'new-chat', label: 'New chat', disabled: data.atCap ? 'Delete a chat to start a new one' : null, run: () => { close(); newConversation(); navigate('/chat'); } },
      { id: 'create-space', label: 'Create space', run: go('/spaces/create') },
      { id: 'connect', label: 'Connect an integration', run: go('/integrations') },
      { id: 'toggle-sidebar', label: 'Toggle sidebar', shortcut: [mac ? '⌘' : 'Ctrl', 'B'], run: () => { close(); setSidebarOpen(!sidebarOpen.get().open); } },
      { id: 'sign-out', label: 'Sign out', run: () => { close(); void signOut().then((n) => navigate(n.to)); } },
    ];
    const appearance: PaletteItem[] = [
      { id: 'toggle-theme', label: 'Toggle light / dark', run: () => { close(); toggleTheme(); } },
      { id: 'themes', label: 'Change theme…', sub: 'themes', run: () => undefined },
      { id: 'density', label: 'Density…', sub: 'density', run: () => undefined },
      { id: 'radius', label: 'Corner radius…', sub: 'radius', run: () => undefined },
      { id: 'system', label: 'Match system theme', run: () => { close(); setMode('system'); } },
    ];
    return [
      { title: 'Recent chats', items: chats },
      { title: 'Agents', items: agents },
      { title: 'Spaces', items: spaces },
      { title: 'Go to', items: GO_TO.map((g) => ({ id: g.id, label: g.label, keywords: g.keywords, shortcut: g.shortcut, run: go(g.to) })) },
      { title: 'Quick actions', items: quick },
      { title: 'Appearance', items: appearance },
      { title: 'Account & settings', items: ACCOUNT.map(([label, to]) => ({ id: `settings-${to}`, label, run: go(to) })) },
    ];
    // `go` and `close` only close over stable setters.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [data.agents, data.spaces, data.chats, data.atCap, mac]);

  const shown: PaletteGroup[] = useMemo(() => {
    const back: PaletteItem = { id: 'back', label: 'Back', run: () => setView('home') };
    if (view === 'themes') {
      return [{ title: 'Change theme', items: [...THEMES.map((th) => ({ id: th.label, label: th.label, checked: t.mode === th.mode && t.tint === th.tint, run: () => { close(); setMode(th.mode); setTint(th.tint); } })), back] }];
    }
    if (view === 'density') return [{ title: 'Density', items: [...(['compact', 'regular', 'spacious'] as const).map((d) => ({ id: d, label: d[0].toUpperCase() + d.slice(1), checked: t.density === d, run: () => { close(); setDensity(d); } })), back] }];
    if (view === 'radius') return [{ title: 'Corner radius', items: [...([['square', 'Square'], ['soft', 'Soft'], ['pillow', 'Pillow']] as const).map(([r, label]) => ({ id: r, label, checked: t.radius === r, run: () => { close(); setRadius(r); } })), back] }];
    const q = query.trim();
    if (q === '') {
      const byTitle = (title: string) => groups.find((g) => g.title === title)!;
      const recent = byTitle('Recent chats');
      return [
        { title: 'Recent chats', items: recent.items.length ? [...recent.items, { id: 'all-chats', label: 'View all', run: go('/chat/history') }] : [] },
        { title: 'Spaces', items: byTitle('Spaces').items.slice(0, 6) },
        byTitle('Quick actions'), byTitle('Go to'), byTitle('Appearance'), byTitle('Account & settings'),
      ].filter((g) => g.items.length > 0);
    }
    const found = searchGroups(groups, q);
    return [...found, { title: 'Ask', items: [{ id: 'ask', label: `Ask Wendral “${q}”`, hint: '⇥ Tab', run: go(`/chat?ask=${encodeURIComponent(q)}`) }] }];
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [groups, query, view, t]);

  const flat = shown.flatMap((g) => g.items);
  useEffect(() => setActive(0), [query, view]);
  const choose = (item: PaletteItem | undefined) => {
    if (!item || item.disabled) return;
    if (item.sub) {
      setView(item.sub);
      setQuery('');
      return;
    }
    item.run();
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const n = flat.length;
      if (n) setActive((i) => (i + (e.key === 'ArrowDown' ? 1 : -1) + n) % n);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      choose(flat[active]);
    } else if (e.key === 'Tab' && !e.shiftKey && query.trim() !== '' && view === 'home') {
      e.preventDefault();
      go(`/chat?ask=${encodeURIComponent(query.trim())}`)();
    } else if (e.key === 'Backspace' && query === '' && view !== 'home') {
      e.preventDefault();
      setView('home');
    }
  };

  let index = -1;
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-slot="command-palette" className="w-[min(36rem,calc(100vw-2rem))] p-0" onOpenAutoFocus={(e) => { e.preventDefault(); input.current?.focus(); }}>
        <DialogTitle className="sr-only">Ask Wendral</DialogTitle>
        <div className="border-b border-line px-4 py-3">
          <input ref={input} role="combobox" aria-expanded="true" aria-controls="palette-list" aria-label="Ask Wendral" placeholder="Type a command or search…"
            className="w-full bg-transparent text-[0.9375rem] text-text outline-none placeholder:text-text-tertiary"
            value={query} onChange={(e) => setQuery(e.target.value)} onKeyDown={onKey} />
        </div>
        <div id="palette-list" role="listbox" aria-label="Results" className="max-h-[min(24rem,60vh)] overflow-y-auto p-2">
          {flat.length === 0 && <p className="px-3 py-6 text-center text-text-secondary">No results.</p>}
          {shown.map((g) => (
            <section key={g.title} aria-label={g.title} className="mb-1">
              {g.title !== 'Ask' && <h3 className="px-2 pb-1 pt-2 text-[0.75rem] font-medium text-text-tertiary">{g.title}</h3>}
              {g.items.map((item) => {
                index += 1;
                const mine = index;
                return (
                  <div key={item.id} role="option" aria-selected={mine === active} aria-disabled={item.disabled ? true : undefined} title={item.disabled ?? undefined}
                    onMouseMove={() => setActive(mine)} onClick={() => choose(item)}
                    className={cn('flex h-9 cursor-default items-center gap-2 rounded-[var(--wendral-radius)] px-2', mine === active && 'bg-surface-hover', item.disabled && 'opacity-50')}>
                    <span className="min-w-0 flex-1 truncate">
                      {highlight(item.label, view === 'home' ? query : '').map((p, i) => p.hit ? <mark key={i} className="bg-transparent font-semibold text-accent">{p.text}</mark> : <span key={i}>{p.text}</span>)}
                    </span>
                    {item.checked && <Check className="size-4 text-accent" aria-label="Current" />}
                    {item.hint && <span className="text-[0.8125rem] text-text-tertiary">{item.hint}</span>}
                    {item.shortcut && <span className="flex gap-0.5">{item.shortcut.map((k) => <Kbd key={k}>{k}</Kbd>)}</span>}
                  </div>
                );
              })}
            </section>
          ))}
        </div>
        <div className="flex items-center gap-3 border-t border-line px-4 py-2 text-[0.75rem] text-text-tertiary">
          <span className="flex items-center gap-1"><Kbd>↑</Kbd><Kbd>↓</Kbd>Navigate</span>
          <span className="flex items-center gap-1"><Kbd>↵</Kbd>Open</span>
          <span className="flex items-center gap-1"><Kbd>esc</Kbd>Close</span>
        </div>
      </DialogContent>
    </Dialog>
  );
}
