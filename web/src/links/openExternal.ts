// Links leave the page through the system browser. Inside the desktop shell
// that is the core's `open_external`; when the hand-off fails the member is
// offered the link to copy, since nothing else would happen on the click.
import { invoke, isDesktopShell } from '../ipc/core';
import { log } from '../lib/log';
import { createStore } from '../lib/store';

/** The link whose hand-off to the system browser failed, shown by the hand-off dialog. */
export const failedHandoff = createStore<{ url: string | null }>({ url: null });

/** Opens `url` in the system browser (a new tab outside the shell); answers whether it was handed off. */
export async function openExternal(url: string): Promise<boolean> {
  if (!isDesktopShell()) {
    window.open(url, '_blank', 'noopener,noreferrer');
    return true;
  }
  try {
    await invoke('open_external', { url });
    return true;
  } catch (e) {
    log.warn('openExternal: system browser hand-off failed', e);
    failedHandoff.set({ url });
    return false;
  }
}

/** Whether a link's target belongs to the system browser rather than the page's router. */
export function opensOutside(href: string | undefined | null): href is string {
  if (!href) return false;
  return /^(https?:|mailto:)/i.test(href.trim());
}
