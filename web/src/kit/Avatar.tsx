// A round picture with initials while it loads or when there is none, and an
// optional state dot (working / waiting). Web addresses are fetched through
// the core inside the desktop shell.
import type { ComponentProps } from 'react';
import { Avatar as Primitive } from 'radix-ui';
import { useRemoteImage } from '../lib/remoteImage';
import { cn } from './cn';

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  const first = [...words[0]][0] ?? '';
  const last = words.length > 1 ? ([...words[words.length - 1]][0] ?? '') : '';
  return (first + last).toUpperCase();
}

export function Avatar({ name, src: given, size = 24, state, className, ...props }: { name: string; src?: string | null; size?: number; state?: 'working' | 'waiting' | null } & ComponentProps<'span'>) {
  // Cloud pictures come through the core in the desktop shell; initials stand until they arrive.
  const src = useRemoteImage(given);
  return (
    <span data-slot="avatar" data-state={state ?? undefined} className={cn('relative inline-flex shrink-0', className)} style={{ width: size, height: size }} {...props}>
      <Primitive.Root className="inline-flex size-full items-center justify-center overflow-hidden rounded-full bg-deep text-text-secondary">
        {src && <Primitive.Image src={src} alt="" className="size-full object-cover" />}
        <Primitive.Fallback delayMs={src ? 300 : 0} className="font-medium" style={{ fontSize: Math.max(9, Math.round(size * 0.4)) }}>
          {initials(name)}
        </Primitive.Fallback>
      </Primitive.Root>
      {state && <StateDot state={state} className="absolute -bottom-0.5 -right-0.5 ring-2 ring-surface" />}
    </span>
  );
}

export function StateDot({ state, className }: { state: 'working' | 'waiting' | 'done' | 'failed'; className?: string }) {
  const tone = { working: 'bg-accent animate-pulse', waiting: 'bg-warning', done: 'bg-positive', failed: 'bg-danger' }[state];
  return <span data-slot="state-dot" data-state={state} aria-hidden="true" className={cn('inline-block size-2 rounded-full', tone, className)} />;
}
