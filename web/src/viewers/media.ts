// The media player's rules: speeds taken in turn, the keys it answers, and
// how a time reads.

export const SPEEDS = [1, 1.25, 1.5, 2] as const;

/** The speed after `rate` (an unknown rate starts the turn again). */
export function nextSpeed(rate: number): number {
  const at = SPEEDS.findIndex((s) => Math.abs(s - rate) < 1e-6);
  return SPEEDS[(at + 1) % SPEEDS.length];
}

export const speedLabel = (rate: number) => `${rate}×`;

export type MediaKey = { action: 'toggle' } | { action: 'seek'; by: number };

/** What a key pressed on the player does, or null when the player leaves it alone. */
export function mediaKey(key: string, modified: boolean): MediaKey | null {
  if (modified) return null;
  if (key === ' ' || key === 'k' || key === 'K') return { action: 'toggle' };
  if (key === 'ArrowLeft') return { action: 'seek', by: -5 };
  if (key === 'ArrowRight') return { action: 'seek', by: 5 };
  return null;
}

/** "m:ss", or "h:mm:ss" from an hour on; an unknown duration reads "--:--". */
export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '--:--';
  const s = Math.floor(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}
