// The application frame behind sign-in: the page-drawn title bar and the
// rounded workspace that holds the routed screen. The navigation rail and the
// contextual sidebars come with the application layout.
import { useState } from 'react';
import { Outlet, useNavigate, useRouter } from '@tanstack/react-router';
import { dragRegionProps } from '../chrome/dragRegion';
import { WindowControls } from '../chrome/WindowControls';
import { isDesktopShell } from '../ipc/core';
import { t } from '../lib/i18n';
import { isMacPlatform } from '../lib/platform';
import { useStore } from '../lib/store';
import { signOut } from '../session/auth';
import { activeMembership, session } from '../session/session';

export function AppFrame() {
  const router = useRouter();
  const navigate = useNavigate();
  const member = useStore(session, (s) => s.member);
  const org = useStore(session, (s) => activeMembership(s));
  const [menuOpen, setMenuOpen] = useState(false);
  const mac = isMacPlatform();
  const name = member?.displayName || member?.email || '';

  const onSignOut = async () => {
    setMenuOpen(false);
    const next = await signOut();
    void navigate({ to: next.to, replace: true });
  };

  return (
    <div data-slot="app-frame" className="flex h-full flex-col bg-canvas">
      <header data-slot="app-titlebar" className="relative flex h-[var(--wendral-titlebar-height)] shrink-0 items-center" {...dragRegionProps}>
        <div className="flex items-center gap-1" style={{ marginLeft: mac ? 92 : 12 }} data-no-drag>
          <button type="button" aria-label="Back" className="flex h-7 w-7 items-center justify-center rounded-[var(--wendral-radius)] hover:bg-surface-hover" onClick={() => router.history.back()}>
            <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.5"><path d="M7.5 2.5L4 6l3.5 3.5" /></svg>
          </button>
          <button type="button" aria-label="Forward" className="flex h-7 w-7 items-center justify-center rounded-[var(--wendral-radius)] hover:bg-surface-hover" onClick={() => router.history.forward()}>
            <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.5"><path d="M4.5 2.5L8 6 4.5 9.5" /></svg>
          </button>
        </div>
        <div id="app-titlebar-context" className="flex min-w-0 flex-1 items-center px-3" />
        <div className="relative mr-2" data-no-drag>
          <button type="button" aria-haspopup="menu" aria-expanded={menuOpen} data-slot="account-menu"
            className="rounded-[var(--wendral-radius)] px-2 py-1 text-text-secondary hover:bg-surface-hover" onClick={() => setMenuOpen((o) => !o)}>
            {org ? `${name} · ${org.name}` : name}
          </button>
          {menuOpen && (
            <div role="menu" className="absolute right-0 top-full z-40 mt-1 w-48 rounded-[var(--wendral-radius)] border border-line bg-surface p-1 shadow-lg">
              <p className="px-2 py-1 text-text-tertiary">{t('shell.signedInAs', { name })}</p>
              <button type="button" role="menuitem" className="w-full rounded-[var(--wendral-radius)] px-2 py-1 text-left hover:bg-surface-hover" onClick={() => void onSignOut()}>
                {t('auth.signOut')}
              </button>
            </div>
          )}
        </div>
        {isDesktopShell() && !mac && (
          <div data-slot="app-titlebar-caption" className="h-full">
            <WindowControls />
          </div>
        )}
      </header>
      <main data-slot="app-workspace" className="mx-2 mb-2 min-h-0 flex-1 overflow-auto rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface">
        <Outlet />
      </main>
    </div>
  );
}
