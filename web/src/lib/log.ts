// Page logging: the web view's console, and the native log plugin when the
// page runs inside the shell. Messages are lower-case phrases.
import { invoke, isDesktopShell } from '../ipc/core';

type Level = 'debug' | 'info' | 'warn' | 'error';
const LEVEL_NUMBER: Record<Level, number> = { debug: 2, info: 3, warn: 4, error: 5 };

function describe(extra: unknown): string {
  if (extra === undefined) return '';
  if (extra instanceof Error) return `: ${extra.message}`;
  try {
    return `: ${typeof extra === 'string' ? extra : JSON.stringify(extra)}`;
  } catch {
    return `: ${String(extra)}`;
  }
}

function write(level: Level, message: string, extra?: unknown): void {
  const sink = level === 'debug' ? console.debug : level === 'info' ? console.info : level === 'warn' ? console.warn : console.error;
  if (extra === undefined) sink(message);
  else sink(message, extra);
  // Only warnings and errors reach the native log files.
  if (LEVEL_NUMBER[level] < LEVEL_NUMBER.warn || !isDesktopShell()) return;
  invoke('plugin:log|log', { level: LEVEL_NUMBER[level], message: message + describe(extra) }).catch(() => undefined);
}

export const log = {
  debug: (message: string, extra?: unknown) => write('debug', message, extra),
  info: (message: string, extra?: unknown) => write('info', message, extra),
  warn: (message: string, extra?: unknown) => write('warn', message, extra),
  error: (message: string, extra?: unknown) => write('error', message, extra),
};
