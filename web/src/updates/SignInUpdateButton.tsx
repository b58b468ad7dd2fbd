// The sign-in frame's update button, shown while a release is known: its
// label follows the install, and a press installs, then restarts.
import { Download } from 'lucide-react';
import { Button } from '../kit/Button';
import { useStore } from '../lib/store';
import { toast } from '../lib/toast';
import { runInstall, runRelaunch, updates, type UpdateState } from './store';

export function updateButtonLabel(s: Pick<UpdateState, 'available' | 'installPhase' | 'installPercent'>): string {
  switch (s.installPhase) {
    case 'downloading': return `Downloading update… ${s.installPercent}%`;
    case 'relaunching': return 'Updating…';
    case 'installed': return 'Update ready — restart';
    case 'error': return 'Update failed — retry';
    default: return s.available ? `Update available v${s.available.version}` : 'Update available';
  }
}

async function restart(): Promise<void> {
  await runRelaunch();
  const s = updates.get();
  if (s.installErrorStage === 'relaunch') toast('error', 'Update installed — restart failed', s.installError ?? undefined);
}

async function press(): Promise<void> {
  if (updates.get().installPhase === 'installed') return restart();
  await runInstall({ recheck: true });
  const s = updates.get();
  if (s.installPhase === 'installed') await restart();
  else if (s.installPhase === 'error') toast('error', 'Update failed — retry', s.installError ?? undefined);
}

export function SignInUpdateButton() {
  const s = useStore(updates, (x) => x);
  if (!s.available) return null;
  const busy = s.installPhase === 'downloading' || s.installPhase === 'relaunching';
  return (
    <Button data-slot="signin-update" variant="ghost" size="sm" disabled={busy} title={s.installPhase === 'error' ? s.installError ?? undefined : undefined}
      onClick={() => void press()}>
      <Download className="size-4" aria-hidden="true" />{updateButtonLabel(s)}
    </Button>
  );
}
