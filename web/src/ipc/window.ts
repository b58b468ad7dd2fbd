// The current window's own commands and events.
import { invoke, listen } from './core';

const quiet = <T>(p: Promise<T>) => p.catch(() => undefined);

export const appWindow = {
  minimize: () => quiet(invoke('plugin:window|minimize')),
  toggleMaximize: () => quiet(invoke('plugin:window|toggle_maximize')),
  close: () => quiet(invoke('plugin:window|close')),
  startDragging: () => quiet(invoke('plugin:window|start_dragging')),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  isFocused: () => invoke<boolean>('plugin:window|is_focused'),
  onResized: (handler: () => void) => listen('window:resized', handler),
  onFocusChanged: (handler: (focused: boolean) => void) => listen<boolean>('window:focus-changed', (p) => handler(p === true)),
};
