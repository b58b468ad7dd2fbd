// The application title bar: a window-drag region with back, forward and the
// sidebar toggle at the left, the screens' slot in the middle and the window
// buttons at the right.
import { memo } from 'react';
import { useRouter } from '@tanstack/react-router';
import { ArrowLeft, ArrowRight, PanelLeft } from 'lucide-react';
import { dragRegionProps } from '../chrome/dragRegion';
import { WindowControls } from '../chrome/WindowControls';
import { isDesktopShell } from '../ipc/core';
import { Button } from '../kit/Button';
import { Hint } from '../kit/Tooltip';
import { isMacPlatform } from '../lib/platform';

export const TITLEBAR_MIN_PADDING = 224;
export const RAIL_WIDTH_PX = 52;

export const TitleBar = memo(function TitleBar({ sidebarWidth, sidebarShown, onToggleSidebar }: { sidebarWidth: number; sidebarShown: boolean; onToggleSidebar: () => void }) {
  const router = useRouter();
  const mac = isMacPlatform();
  const padding = sidebarShown ? Math.max(sidebarWidth + RAIL_WIDTH_PX, TITLEBAR_MIN_PADDING) : TITLEBAR_MIN_PADDING;
  return (
    <header data-slot="app-titlebar" className="relative flex h-[var(--wendral-titlebar-height)] shrink-0 items-center transition-[padding] duration-200"
      style={{ paddingLeft: padding }} {...dragRegionProps}>
      <div className="absolute top-1/2 flex -translate-y-1/2 items-center gap-0.5" style={{ left: mac ? 92 : 12 }} data-no-drag>
        <Hint label="Toggle sidebar" side="bottom">
          <Button variant="ghost" size="icon-sm" aria-label="Toggle sidebar" data-slot="sidebar-toggle" onClick={onToggleSidebar}>
            <PanelLeft className="size-4" aria-hidden="true" />
          </Button>
        </Hint>
        <Hint label="Back" side="bottom">
          <Button variant="ghost" size="icon-sm" aria-label="Back" onClick={() => router.history.back()}>
            <ArrowLeft className="size-4" aria-hidden="true" />
          </Button>
        </Hint>
        <Hint label="Forward" side="bottom">
          <Button variant="ghost" size="icon-sm" aria-label="Forward" onClick={() => router.history.forward()}>
            <ArrowRight className="size-4" aria-hidden="true" />
          </Button>
        </Hint>
      </div>
      <div id="app-titlebar-context" className="flex h-full min-w-0 flex-1 items-center px-3" />
      {isDesktopShell() && !mac && (
        <div data-slot="app-titlebar-caption" className="h-full">
          <WindowControls />
        </div>
      )}
    </header>
  );
});
