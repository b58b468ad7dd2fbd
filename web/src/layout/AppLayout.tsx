// The application layout behind sign-in: the organisation gate, then the
// title bar, the rail and the rounded workspace with the contextual sidebar,
// its resize handle and the routed screen.
import { lazy, memo, Suspense, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Outlet, useNavigate, useRouter, useRouterState } from '@tanstack/react-router';
import { TitlebarOverlay } from '../chrome/TitlebarOverlay';
import { api } from '../gateway/api';
import { Button } from '../kit/Button';
import { Sheet, SheetContent } from '../kit/Sheet';
import { log } from '../lib/log';
import { isMacPlatform } from '../lib/platform';
import { useStore } from '../lib/store';
import { t } from '../lib/i18n';
import { switchOrganization } from '../session/auth';
import { activeMembership, session, setMe, setMemberships, type MeAnswer, type Membership } from '../session/session';
import { BootSplash } from '../views/BootSplash';
import { areaOfPath } from './areas';
import { favoritesShowing, favoritesView, showArea } from './favorites';
import { AreaSidebar } from './AreaSidebar';
import { inboxBadge, setAreaBadge, type InboxCounts } from './badges';
import { installHistoryKeys } from './historyKeys';
import { rememberPath } from './lastPath';
import { orgGate } from './orgGate';
import { Rail } from './Rail';
import { ResizeHandle } from './ResizeHandle';
import { preferencesOf, scopeKey, sidebarPrefs } from './sidebarPrefs';
import { NARROW_WINDOW_PX, setSheetOpen, setSidebarOpen, sidebarOpen } from './sidebarOpen';
import type { SidebarContext } from './sidebarSections';
import { effectiveWidth, publishWidth, sidebarWidth } from './sidebarWidth';
import { TitleBar } from './TitleBar';
import { SNAPSHOT_KEYS } from '../session/snapshot';
import { PaletteHost } from '../palette/PaletteHost';
import { pageDeletes } from '../uploads/composer';

function useWindowWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return w;
}

function useKeyboardHeight(): void {
  useEffect(() => {
    const vv = window.visualViewport;
    const root = document.documentElement;
    const update = () => {
      const h = vv ? Math.max(0, window.innerHeight - vv.height - vv.offsetTop) : 0;
      root.style.setProperty('--keyboard-height', `${h}px`);
    };
    update();
    vv?.addEventListener('resize', update);
    vv?.addEventListener('scroll', update);
    return () => {
      vv?.removeEventListener('resize', update);
      vv?.removeEventListener('scroll', update);
      root.style.setProperty('--keyboard-height', '0px');
    };
  }, []);
}

// Contextual sidebars of special areas load on demand; an empty spacer of
// the sidebar's width holds the place meanwhile.
const SettingsSidebar = lazy(() => import('../settings/ui/SettingsSidebar'));
const isSettingsPath = (p: string) => p === '/settings' || p.startsWith('/settings/');

/** The body of the Favorites sidebar, set by the favourites feature. */
let favoritesBody: ((context: SidebarContext) => ReactNode) | null = null;
export function setFavoritesBody(render: (context: SidebarContext) => ReactNode): void {
  favoritesBody = render;
}

/** Extra content of the sidebar header (the live-work pill), set by features. */
let sidebarHeader: (() => ReactNode) | null = null;
export function setSidebarHeader(render: () => ReactNode): void {
  sidebarHeader = render;
}

export function AppLayout() {
  const navigate = useNavigate();
  const router = useRouter();
  const hasToken = useStore(session, (s) => s.hasToken);
  const member = useStore(session, (s) => s.member);
  const activeOrgId = useStore(session, (s) => s.activeOrgId);
  const memberships = useStore(session, (s) => s.memberships);
  const [switching, setSwitching] = useState(false);
  const switchTried = useRef<string | null>(null);

  useKeyboardHeight();

  const me = useQuery({ queryKey: ['members', 'me'], queryFn: () => api.api.get<MeAnswer>('/v2/members/me'), enabled: hasToken });
  const orgs = useQuery({ queryKey: ['members', 'me', 'orgs'], queryFn: () => api.api.get<Membership[]>('/v2/members/me/orgs'), enabled: hasToken });
  useEffect(() => {
    if (me.data) setMe(me.data);
  }, [me.data]);
  useEffect(() => {
    if (orgs.data) setMemberships(orgs.data);
  }, [orgs.data]);

  // Attachment deletions the composer could not finish are tried again now
  // and whenever the network comes back.
  const memberId = member?.id ?? null;
  useEffect(() => {
    if (!hasToken || !activeOrgId || !memberId) return;
    const owner = { humanId: memberId, orgId: activeOrgId };
    const retry = () => void pageDeletes().flush(owner).catch(() => undefined);
    retry();
    window.addEventListener('online', retry);
    return () => window.removeEventListener('online', retry);
  }, [hasToken, activeOrgId, memberId]);

  useEffect(() => installHistoryKeys({ back: () => router.history.back(), forward: () => router.history.forward() }, isMacPlatform()), [router]);

  // The session store's list moves together with the active organisation
  // (switches and invitations set both), so the gate reads it; the query only
  // tells whether memberships are known at all.
  const knownMemberships = useMemo(
    () => (memberships.length > 0 ? memberships : orgs.isSuccess ? (orgs.data ?? []) : undefined),
    [orgs.data, orgs.isSuccess, memberships],
  );
  const decision = orgGate({ memberships: knownMemberships, memberKnown: member !== null, switching, activeOrgId });
  useEffect(() => {
    if (decision === 'onboarding') void navigate({ to: '/onboarding', replace: true });
    if (decision !== 'switch' || !knownMemberships) return;
    const first = knownMemberships[0];
    if (switchTried.current === first.id) return;
    switchTried.current = first.id;
    setSwitching(true);
    switchOrganization(first.id)
      .catch((e) => log.warn('multi-org auto-switch failed', e))
      .finally(() => setSwitching(false));
  }, [decision, knownMemberships, navigate]);

  if (orgs.isError && !orgs.data) {
    return (
      <div data-slot="layout-error" className="fixed inset-0 flex flex-col items-center justify-center gap-3 bg-canvas p-8 text-center">
        <TitlebarOverlay />
        <div role="alert" className="flex flex-col items-center gap-3">
          <h1 className="text-lg font-semibold">{t('ui.errors.unexpectedTitle')}</h1>
          <p className="max-w-md text-text-secondary">{t('ui.errors.unexpectedBody')}</p>
          <Button onClick={() => window.location.reload()}>{t('common.tryAgain')}</Button>
        </div>
      </div>
    );
  }
  if (decision !== 'render') return <BootSplash />;
  return (
    <>
      <NavigationEffects />
      <Shell />
    </>
  );
}

/**
 * What the layout does after each move, apart from the frame: only this and
 * the screens hear every change of the location, so a navigation does not
 * draw the rail, the title bar and the sidebar again.
 */
function NavigationEffects() {
  const href = useRouterState({ select: (s) => s.location.href });
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  useEffect(() => rememberPath(href, pathname), [href, pathname]);
  useEffect(() => setSheetOpen(false), [pathname]);
  // Any move elsewhere returns the sidebar to the area's.
  const seenHref = useRef(href);
  useEffect(() => {
    if (seenHref.current === href) return;
    seenHref.current = href;
    showArea();
  }, [href]);
  return null;
}

// The frame reads only what it draws from the location (the area, whether
// settings or the Favorites sidebar show), each a plain value, so it renders
// again only when one of them changes; and it takes them deferred: the
// router's store renders a move at once, so the rail and the sidebar follow
// in a background render, in slices, after the screen has changed.
const Shell = memo(function Shell() {
  const navigate = useNavigate();
  const windowWidth = useWindowWidth();
  const width = useStore(sidebarWidth, (s) => s.width);
  const { open, sheetOpen } = useStore(sidebarOpen, (s) => s);
  const member = useStore(session, (s) => s.member);
  const active = useStore(session, (s) => activeMembership(s));
  const scope = scopeKey(member?.id, active?.id);
  const prefs = useStore(sidebarPrefs, (s) => preferencesOf(scope, s.scopes));
  const narrow = windowWidth < NARROW_WINDOW_PX;
  const shown = effectiveWidth(width, windowWidth);
  const area = useDeferredValue(useRouterState({ select: (s) => areaOfPath(s.location.pathname) }));
  const onSettings = useDeferredValue(useRouterState({ select: (s) => isSettingsPath(s.location.pathname) }));
  const view = useStore(favoritesView, (s) => s);
  const showingFavorites = useDeferredValue(useRouterState({ select: (s) => favoritesShowing(view, scope, s.location.href) }));

  useEffect(() => publishWidth(shown), [shown]);

  const counts = useQuery({
    queryKey: SNAPSHOT_KEYS.inboxCounts,
    queryFn: () => api.api.get<InboxCounts>('/v2/members/me/inbox/counts'),
  });
  useEffect(() => setAreaBadge('inbox', inboxBadge(counts.data)), [counts.data]);

  const role = typeof active?.role === 'string' ? active.role : null;
  const context: SidebarContext = useMemo(() => ({ navigate: (to) => void navigate({ to }), role, prefs, scope }), [navigate, role, prefs, scope]);
  const toggle = useCallback(() => (narrow ? setSheetOpen(!sheetOpen) : setSidebarOpen(!open)), [narrow, sheetOpen, open]);
  const onAreaClick = useCallback(() => {
    showArea();
    if (narrow) setSheetOpen(false);
    else setSidebarOpen(true);
  }, [narrow]);
  const onFavoritesClick = useCallback(() => (narrow ? setSheetOpen(true) : setSidebarOpen(true)), [narrow]);
  const closeSheet = useCallback(() => narrow && setSheetOpen(false), [narrow]);
  const header = useMemo(() => sidebarHeader?.(), []);
  const favorites = useMemo(() => (showingFavorites && favoritesBody ? favoritesBody(context) : undefined), [showingFavorites, context]);
  // One element: the palette (and its list, once open) is not drawn again
  // when the frame is.
  const palette = useMemo(() => <PaletteHost navigate={(target) => void navigate({ to: target.to, search: target.search as never })} />, [navigate]);
  const sidebar = onSettings && !showingFavorites ? (
    <Suspense fallback={<div data-slot="sidebar-placeholder" className="h-full" />}><SettingsSidebar onLinkClick={closeSheet} /></Suspense>
  ) : (
    <AreaSidebar area={area} context={context} headerSlot={header} onLinkClick={closeSheet} favorites={favorites} />
  );

  return (
    <div data-slot="app-frame" className="flex h-full flex-col bg-canvas">
      <TitleBar sidebarWidth={shown} sidebarShown={open && !narrow} onToggleSidebar={toggle} />
      <div className="flex min-h-0 flex-1" style={{ paddingBottom: 'var(--wendral-safe-bottom)' }}>
        <Rail current={area} prefs={prefs} scope={scope} favoritesShowing={showingFavorites} onAreaClick={onAreaClick} onFavoritesClick={onFavoritesClick} />
        <div data-slot="app-workspace" className="mb-2 mr-2 flex min-w-0 flex-1 overflow-hidden rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface">
          {open && !narrow && (
            <>
              <aside data-slot="app-sidebar" aria-label="Sidebar" className="shrink-0 border-r border-line bg-canvas/40" style={{ width: 'var(--wendral-app-sidebar-width)' }}>
                {sidebar}
              </aside>
              <ResizeHandle windowWidth={windowWidth} />
            </>
          )}
          <main data-slot="app-panel" className="min-w-0 flex-1 overflow-auto">
            <Outlet />
          </main>
        </div>
      </div>
      {palette}
      {narrow && (
        <Sheet open={sheetOpen} onOpenChange={setSheetOpen}>
          <SheetContent title="Sidebar">{sidebar}</SheetContent>
        </Sheet>
      )}
    </div>
  );
});
