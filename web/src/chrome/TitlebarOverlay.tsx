// An invisible 36 px drag strip across the top of full-window screens, with
// the window buttons on desktop platforms other than macOS.
import { isDesktopShell } from '../ipc/core';
import { isMacPlatform } from '../lib/platform';
import { dragRegionProps } from './dragRegion';
import { WindowControls } from './WindowControls';

export function TitlebarOverlay() {
  const controls = isDesktopShell() && !isMacPlatform();
  return (
    <div data-slot="titlebar-overlay" className="fixed inset-x-0 top-0 z-50 flex h-9 justify-end" {...dragRegionProps}>
      {controls && <WindowControls />}
    </div>
  );
}
