// The main window's root: runs the boot once, installs the request hooks and
// the page's listeners before any cloud request leaves, and shows the routed
// screen once booting is over.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { focusManager } from '@tanstack/react-query';
import { Outlet, useNavigate, useRouterState } from '@tanstack/react-router';
import { cloudOrigins } from '../config';
import { clearHooks, installHooks } from '../gateway/hooks';
import { queryClient } from '../gateway/queryClient';
import { initGateway } from '../gateway/status';
import { isDesktopShell, listen } from '../ipc/core';
import { log } from '../lib/log';
import { detectPlatform } from '../lib/platform';
import { useStore } from '../lib/store';
import { toast } from '../lib/toast';
import { redeemPendingInvite, type Next } from '../session/auth';
import { installCrossWindowSync } from '../session/crossWindow';
import { createDeepLinkHandler, installDeepLinkIntake } from '../session/deepLinks';
import { restoreStoredSession } from '../session/boot';
import { markFirstBootSettled } from '../session/bootGate';
import { forceRefresh, handleUnauthorized, isSignedIn, refreshIfNeeded, session, sessionGeneration } from '../session/session';
import { BootSplash } from './BootSplash';
import { dismissStartScreen } from './startScreen';
import { askConfirm, ConfirmDialog } from './ConfirmDialog';
import { BrowserHandoffDialog } from '../links/BrowserHandoffDialog';
import { ModelCapsPrefetch } from './ModelCapsPrefetch';
import { checkClientFloor, onUpgradeRequired, startUpdateChecker } from '../updates/store';
import { VersionFloorGate } from '../updates/VersionFloorGate';
import { featureHostHandler } from '../links/intake';
import { SlackLinkDialog } from '../links/SlackLinkDialog';

export const PUBLIC_PREFIXES = ['/signin', '/signup', '/check-email', '/forgot-password'];

function signal() {
  let fire!: () => void;
  const promise = new Promise<void>((resolve) => (fire = resolve));
  return { promise, fire };
}

export function installRequestHooks(): void {
  installHooks({
    // Ending the session empties the query cache with it.
    unauthorized: () => handleUnauthorized(),
    beforeRequest: () => refreshIfNeeded(),
    refreshOn401: () => forceRefresh(),
    sessionGeneration,
  });
}

export function AppRoot() {
  const [booting, setBooting] = useState(true);
  const navigate = useNavigate();
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  // Whether the path is public, not the path: the root does not draw again on every move.
  const onPublicPath = useRouterState({ select: (s) => PUBLIC_PREFIXES.some((p) => s.location.pathname.startsWith(p)) });
  const signedIn = useStore(session, (s) => isSignedIn(s));

  useEffect(() => {
    const go = (next: Next) => void navigateRef.current({ to: next.to, search: next.search as never });
    const gatewayReady = signal();
    const bootFinished = signal();
    let live = true;

    void detectPlatform();
    const { authUrl, apiUrl } = cloudOrigins();
    (async () => {
      try {
        if (!authUrl) throw new Error('missing build setting: the auth origin');
        if (!apiUrl) throw new Error('missing build setting: the API origin');
        await initGateway(authUrl, apiUrl);
        gatewayReady.fire();
        await restoreStoredSession(queryClient);
      } catch (e) {
        log.error('boot failed', e);
      } finally {
        bootFinished.fire();
        markFirstBootSettled();
        if (live) setBooting(false);
      }
    })();

    installRequestHooks();
    installHooks({ upgradeRequired: onUpgradeRequired });
    void gatewayReady.promise.then(() => checkClientFloor());
    const stopChecker = isDesktopShell() ? startUpdateChecker() : () => undefined;
    const onFocus = () => void refreshIfNeeded();
    window.addEventListener('focus', onFocus);
    const offs: Array<() => void> = [];
    // The shell tells the page when its window is shown or hidden; that is
    // the query cache's notion of focus.
    const visibility = [
      listen('wendral://window-shown', () => focusManager.setFocused(true)),
      listen('wendral://window-hidden', () => focusManager.setFocused(false)),
      listen('tray:check-updates', () => go({ to: '/settings/updates' })),
    ];
    visibility[0].catch(() => log.debug('window-visibility bridge unavailable; using the default predicate'));
    offs.push(installCrossWindowSync());
    offs.push(installDeepLinkIntake(createDeepLinkHandler({ navigate: go, confirm: askConfirm, gatewayReady: gatewayReady.promise, bootFinished: bootFinished.promise,
      otherHost: featureHostHandler((next) => void navigateRef.current({ to: next.to, search: next.search as never, replace: next.replace }), bootFinished.promise) })));
    const onStorage = (e: StorageEvent) => {
      if (e.key !== 'tray:navigate' || !e.newValue) return;
      try {
        const target = JSON.parse(e.newValue) as { to?: unknown; spaceId?: unknown };
        if (target.to === '/inbox') go({ to: '/inbox' });
        else if (typeof target.spaceId === 'string' && target.spaceId !== '') go({ to: `/spaces/${encodeURIComponent(target.spaceId)}` });
      } catch {
        // not ours
      }
    };
    window.addEventListener('storage', onStorage);
    const cancel = (e: DragEvent) => e.preventDefault();
    window.addEventListener('dragover', cancel);
    window.addEventListener('drop', cancel);
    return () => {
      live = false;
      stopChecker();
      clearHooks();
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('storage', onStorage);
      window.removeEventListener('dragover', cancel);
      window.removeEventListener('drop', cancel);
      for (const p of visibility) void p.then((off) => off()).catch(() => undefined);
      for (const off of offs) off();
    };
  }, []);

  // A session found after all: the document's sign-in screen goes before the
  // signed-in screens are drawn (a signed-out boot hands it to the sign-in form).
  useLayoutEffect(() => {
    if (!booting && signedIn) dismissStartScreen();
  }, [booting, signedIn]);

  useEffect(() => {
    if (booting || signedIn) return;
    if (onPublicPath) return;
    // A switch of accounts passes through a signed-out moment; by the time
    // this runs the next account may be signed in, and must not land on the
    // sign-in form.
    if (isSignedIn(session.get())) return;
    void navigate({ to: '/signin', replace: true });
  }, [booting, signedIn, onPublicPath, navigate]);

  useEffect(() => {
    if (booting || !signedIn) return;
    let live = true;
    void redeemPendingInvite(askConfirm).then((outcome) => {
      if (!live || !outcome || 'cancelled' in outcome) return;
      if (outcome.message) toast(outcome.message.kind, outcome.message.title, outcome.message.description);
      void navigate({ to: outcome.next.to });
    });
    return () => {
      live = false;
    };
  }, [booting, signedIn, navigate]);

  // A signed-out window on a screen behind sign-in shows the splash until the
  // redirect lands: the application layout never mounts without a session.
  const mustRedirect = !signedIn && !onPublicPath;
  if (booting || mustRedirect) return <><VersionFloorGate><BootSplash /></VersionFloorGate><BrowserHandoffDialog /></>;
  return (
    <>
      <VersionFloorGate><Outlet /></VersionFloorGate>
      {signedIn && <ModelCapsPrefetch />}
      <ConfirmDialog />
      <SlackLinkDialog />
      <BrowserHandoffDialog />
    </>
  );
}
