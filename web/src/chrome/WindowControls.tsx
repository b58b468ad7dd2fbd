// The page-drawn minimise, maximise and close buttons of a window without
// system decorations.
import { useEffect, useState } from 'react';
import { appWindow } from '../ipc/window';
import { t } from '../lib/i18n';

export function WindowControls({ className = '' }: { className?: string }) {
  const [maximized, setMaximized] = useState(false);
  const [focused, setFocused] = useState(true);

  useEffect(() => {
    let live = true;
    const read = () => appWindow.isMaximized().then((m) => live && setMaximized(m === true), () => undefined);
    void read();
    appWindow.isFocused().then((f) => live && setFocused(f !== false), () => undefined);
    const offs = [appWindow.onResized(() => void read()), appWindow.onFocusChanged((f) => live && setFocused(f))];
    return () => {
      live = false;
      for (const off of offs) void off.then((f) => f()).catch(() => undefined);
    };
  }, []);

  const button = (control: 'minimize' | 'maximize' | 'close', label: string, onClick: () => void, icon: React.ReactNode) => (
    <button
      type="button"
      tabIndex={-1}
      data-control={control}
      data-window-active={focused ? 'true' : 'false'}
      aria-label={label}
      title={label}
      onClick={onClick}
      onMouseDown={(e) => e.stopPropagation()}
      className="window-control flex h-full w-[46px] items-center justify-center"
    >
      {icon}
    </button>
  );

  return (
    <div className={`flex h-full items-stretch ${className}`} data-no-drag>
      {button('minimize', t('window.minimize'), () => void appWindow.minimize(), (
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M0 5.5h10" stroke="currentColor" /></svg>
      ))}
      {button('maximize', maximized ? t('window.restore') : t('window.maximize'), () => void appWindow.toggleMaximize(), maximized ? (
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" fill="none" stroke="currentColor">
          <rect x="0.5" y="2.5" width="7" height="7" rx="1" />
          <path d="M2.5 2.5V1.5a1 1 0 0 1 1-1h5a1 1 0 0 1 1 1v5a1 1 0 0 1-1 1h-1" />
        </svg>
      ) : (
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" fill="none" stroke="currentColor"><rect x="0.5" y="0.5" width="9" height="9" rx="1.5" /></svg>
      ))}
      {button('close', t('window.close'), () => void appWindow.close(), (
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" stroke="currentColor"><path d="M0.5 0.5l9 9M9.5 0.5l-9 9" /></svg>
      ))}
    </div>
  );
}
