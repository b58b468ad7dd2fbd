// The host platform: a user-agent guess at once, then the shell's answer.
import { invoke, isDesktopShell } from '../ipc/core';
import { createStore } from './store';

export type Platform = 'macos' | 'windows' | 'linux' | 'android' | 'ios' | 'unknown';
const ALL: Platform[] = ['macos', 'windows', 'linux', 'android', 'ios', 'unknown'];

export const platformStore = createStore<{ os: Platform }>({ os: guessPlatform(typeof navigator === 'undefined' ? '' : navigator.userAgent) });

export function guessPlatform(ua: string): Platform {
  if (ua.includes('Android')) return 'android';
  if (/iPhone|iPad|iPod/.test(ua)) return 'ios';
  if (ua.includes('Mac')) return 'macos';
  return 'windows';
}

export function applyPlatform(os: Platform, root: HTMLElement = document.documentElement): void {
  root.setAttribute('data-platform', os);
  for (const c of [...root.classList]) if (c.startsWith('shell-')) root.classList.remove(c);
  if (os !== 'unknown') root.classList.add(`shell-${os}`);
}

export function isMacPlatform(): boolean {
  if (typeof navigator === 'undefined') return true;
  return /Mac|iPhone|iPad|iPod/.test(navigator.platform ?? '') || navigator.userAgent.toLowerCase().includes('macintosh');
}

let detection: Promise<Platform> | null = null;

export function detectPlatform(): Promise<Platform> {
  if (detection) return detection;
  const guess = guessPlatform(navigator.userAgent);
  platformStore.set({ os: guess });
  applyPlatform(guess);
  detection = (async () => {
    if (!isDesktopShell()) return guess;
    try {
      const answer = await invoke<string>('host_os');
      const os = (ALL as string[]).includes(answer) ? (answer as Platform) : guess;
      platformStore.set({ os });
      applyPlatform(os);
      return os;
    } catch {
      return guess;
    }
  })();
  return detection;
}
