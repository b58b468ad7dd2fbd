// Window dragging from page-drawn title bars: a primary-button press on the
// region (not on a control inside it) hands the drag to the window manager.
import type { MouseEvent } from 'react';
import { isDesktopShell } from '../ipc/core';
import { appWindow } from '../ipc/window';

export const DRAG_REGION_ATTR = 'data-wendral-drag-region';

export function onDragRegionMouseDown(e: MouseEvent<HTMLElement>): void {
  if (e.button !== 0 || !isDesktopShell()) return;
  const target = e.target as HTMLElement;
  if (target.closest('[data-no-drag], button, a, input, textarea, select, [role="button"]')) return;
  if (e.detail === 2) {
    void appWindow.toggleMaximize();
    return;
  }
  void appWindow.startDragging();
}

export const dragRegionProps = { [DRAG_REGION_ATTR]: '', onMouseDown: onDragRegionMouseDown };
