// The version-floor screen: the cloud no longer serves this build, so every
// screen gives way to updating in place (or downloading by hand).
import { useLayoutEffect, useState } from 'react';
import { TitlebarOverlay } from '../chrome/TitlebarOverlay';
import { APP_VERSION } from '../config';
import { openExternal } from '../links/openExternal';
import { Button } from '../kit/Button';
import { Notice } from '../kit/Notice';
import { Progress } from '../kit/Progress';
import { useStore } from '../lib/store';
import { Mark } from '../views/Mark';
import { dismissStartScreen } from '../views/startScreen';
import { checkClientFloor, clientFloor, runInstall, runRelaunch, updates, type Floor } from './store';

export default function VersionFloorScreen({ floor }: { floor: Floor }) {
  const u = useStore(updates, (s) => s);
  const [nothingNew, setNothingNew] = useState(false);
  const [tried, setTried] = useState(false);
  // This screen stands in for every other, the document's sign-in screen too.
  useLayoutEffect(() => dismissStartScreen(), []);

  const press = async () => {
    if (u.installPhase === 'installed') return runRelaunch();
    setNothingNew(false);
    setTried(true);
    await runInstall({ recheck: true });
    const phase = updates.get().installPhase;
    if (phase === 'installed') return runRelaunch();
    if (phase === 'idle') {
      const answer = await checkClientFloor();
      if (answer === 'ok') clientFloor.set({ floor: null });
      else setNothingNew(true);
    }
  };

  const restartFailed = u.installPhase === 'installed' && u.installErrorStage === 'relaunch' && u.installError;
  let label = 'Update now';
  if (u.installPhase === 'installed') label = 'Restart Wendral';
  else if (u.installPhase === 'error' || (tried && nothingNew)) label = 'Try again';
  if (u.installPhase === 'downloading') label = `Downloading… ${u.installPercent}%`;
  if (u.installPhase === 'relaunching') label = 'Restarting…';
  const busy = u.installPhase === 'downloading' || u.installPhase === 'relaunching';

  return (
    <div data-slot="version-floor" className="fixed inset-0 flex flex-col items-center justify-center overflow-auto bg-canvas p-6">
      <TitlebarOverlay />
      <div className="flex w-full max-w-md flex-col gap-4 rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface p-8 shadow-sm">
        <Mark size={32} className="text-text" />
        <h1 className="text-xl font-semibold">Update Wendral to continue</h1>
        <p className="text-text-secondary">This version of Wendral is no longer supported. The update installs in place, then Wendral restarts on its own.</p>
        <p data-slot="floor-versions">
          {floor.minVersion ? `You have ${APP_VERSION}. Version ${floor.minVersion} or newer is required.` : `You have ${APP_VERSION}. A newer version is required.`}
        </p>
        {u.installPhase === 'error' && <Notice tone="warning">The update didn't finish: {u.installError}</Notice>}
        {restartFailed && <Notice tone="warning">The update is installed, but Wendral could not restart itself: {u.installError}</Notice>}
        {nothingNew && u.installPhase === 'idle' && (
          <Notice>There's no newer version to install yet. Try again in a few minutes, or download Wendral manually.</Notice>
        )}
        <Button size="lg" className="w-full" disabled={busy} onClick={() => void press()}>{label}</Button>
        {u.installPhase === 'downloading' && <Progress value={u.installPercent} aria-label="Download progress" />}
        <Button variant="link" size="sm" className="self-center"
          onClick={() => void openExternal(floor.downloadUrl)}>
          Download manually
        </Button>
      </div>
    </div>
  );
}
