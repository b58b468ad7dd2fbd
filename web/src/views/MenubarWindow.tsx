// The tray window's view. It runs its own short boot and calls only the
// commands the menubar window is granted.
import { useEffect } from 'react';
import { api } from '../gateway/api';
import { queryClient } from '../gateway/queryClient';
import { initGateway } from '../gateway/status';
import { cloudOrigins } from '../config';
import { invoke } from '../ipc/core';
import { log } from '../lib/log';
import { useStore } from '../lib/store';
import { t } from '../lib/i18n';
import { installCrossWindowSync } from '../session/crossWindow';
import { clearLocalMirror, isSignedIn, session, setMe, tryRestore, type MeAnswer } from '../session/session';
import { installRequestHooks } from './AppRoot';
import { Mark } from './Mark';

async function reconcileSession(): Promise<void> {
  try {
    if (!(await tryRestore())) {
      clearLocalMirror();
      return;
    }
    const me = await queryClient.fetchQuery({ queryKey: ['members', 'me'], queryFn: () => api.api.get<MeAnswer>('/v2/members/me'), staleTime: 0 });
    setMe(me);
  } catch (e) {
    log.warn('menubar: session reconcile failed', e);
  }
}

function openMain(): void {
  void invoke('present_main_window')
    .catch(() => undefined)
    .then(() => invoke('hide_menubar_window'))
    .catch(() => undefined);
}

export default function MenubarWindow() {
  const signedIn = useStore(session, (s) => isSignedIn(s));
  const name = useStore(session, (s) => s.member?.displayName ?? s.member?.email ?? '');

  useEffect(() => {
    document.documentElement.classList.add('menubar-window');
    installRequestHooks();
    const { authUrl, apiUrl } = cloudOrigins();
    void initGateway(authUrl, apiUrl).then(reconcileSession);
    const onFocus = () => void reconcileSession();
    window.addEventListener('focus', onFocus);
    const offSync = installCrossWindowSync();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') void invoke('hide_menubar_window').catch(() => undefined);
    };
    window.addEventListener('keydown', onKey);
    const cancel = (e: DragEvent) => e.preventDefault();
    window.addEventListener('dragover', cancel);
    window.addEventListener('drop', cancel);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('dragover', cancel);
      window.removeEventListener('drop', cancel);
      offSync();
    };
  }, []);

  return (
    <div data-slot="menubar-window" className="m-2 flex h-[calc(100%-1rem)] flex-col overflow-hidden rounded-xl border border-line bg-surface shadow-xl">
      {signedIn ? (
        <>
          <header className="flex items-center justify-between border-b border-line px-4 py-3">
            <h1 className="font-semibold">{t('menubar.inbox')}</h1>
            <span className="text-text-tertiary">{name}</span>
          </header>
          <div className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center">
            <p className="font-medium">{t('common.comingLater', { screen: t('menubar.inbox') })}</p>
          </div>
          <footer className="border-t border-line p-2">
            <button type="button" className="w-full rounded-[var(--wendral-radius)] px-3 py-1.5 hover:bg-surface-hover" onClick={openMain}>
              {t('menubar.open')}
            </button>
          </footer>
        </>
      ) : (
        <div className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center">
          <Mark size={32} className="text-text-secondary" />
          <h1 className="font-semibold">{t('menubar.signedOutTitle')}</h1>
          <p className="text-text-secondary">{t('menubar.signedOutBody')}</p>
          <button type="button" className="rounded-[var(--wendral-radius)] bg-accent px-3 py-1.5 text-accent-text" onClick={openMain}>
            {t('menubar.open')}
          </button>
        </div>
      )}
    </div>
  );
}
