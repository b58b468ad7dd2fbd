// Updates: the installed version, checking by hand or in the background, and
// installing a found release with its progress, then the restart.
import { useEffect, useState } from 'react';
import { RefreshCw } from 'lucide-react';
import { Button } from '../../kit/Button';
import { Notice } from '../../kit/Notice';
import { Progress } from '../../kit/Progress';
import { Skeleton } from '../../kit/Skeleton';
import { Switch } from '../../kit/Switch';
import { invoke, isDesktopShell } from '../../ipc/core';
import { usePersisted } from '../../lib/appState';
import { openExternal } from '../../links/openExternal';
import { useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { CHANGELOG_URL, checkForUpdate, clearUpdate, KEY_AUTO_CHECK, runInstall, runRelaunch, setAvailable, updates } from '../../updates/store';
import { SettingsGroup, SettingsPage, SettingsRow } from '../ui/Page';

type ScreenState = 'idle' | 'checking' | 'none' | 'available' | 'downloading' | 'ready' | 'error';

function messageOf(e: unknown, fallback: string): string {
  if (e instanceof Error && e.message) return e.message;
  return typeof e === 'string' && e !== '' ? e : fallback;
}

function published(date: string | null): string {
  const at = date ? Date.parse(date) : NaN;
  return Number.isNaN(at) ? 'A new build is available.' : `Published ${new Date(at).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' })}`;
}


export default function UpdatesScreen() {
  const desktop = isDesktopShell();
  const store = useStore(updates, (s) => s);
  const [version, setVersion] = useState<string | null>(null);
  const [enabled, setEnabled] = useState(false);
  const [state, setState] = useState<ScreenState>(() => (updates.get().available ? 'available' : 'idle'));
  const [status, setStatus] = useState<string | null>(() => {
    const a = updates.get().available;
    return a ? `Version ${a.version} is ready to install.` : null;
  });
  const [auto, setAuto] = usePersisted<boolean>(KEY_AUTO_CHECK, true);

  useEffect(() => {
    if (!desktop) return;
    let live = true;
    (async () => {
      const v = await invoke<string>('plugin:app|version').catch(() => '1.0.0-dev');
      const on = await invoke<boolean>('updater_is_enabled').then((x) => x === true, () => false);
      if (!live) return;
      setVersion(v);
      setEnabled(on);
      if (!on) setStatus('This build was not configured with an updater feed.');
    })().catch((e) => {
      if (!live) return;
      setState('error');
      setStatus(messageOf(e, 'Could not read updater configuration.'));
    });
    return () => {
      live = false;
    };
  }, [desktop]);

  const checkNow = async () => {
    setState('checking');
    setStatus('Checking for a newer desktop build…');
    try {
      const found = await checkForUpdate();
      if (!found) {
        setState('none');
        setStatus('You are already on the latest desktop build.');
        toast('success', 'Wendral is up to date');
        clearUpdate();
      } else {
        setAvailable(found);
        setState('available');
        setStatus(`Version ${found.version} is ready to install.`);
      }
    } catch (e) {
      const m = messageOf(e, 'Failed to check for updates.');
      setState('error');
      setStatus(m);
      toast('error', m);
    }
  };

  const install = async () => {
    const known = updates.get().available;
    setState('downloading');
    setStatus('Downloading the update package…');
    await runInstall({ recheck: !known?.raw });
    const after = updates.get();
    if (after.installPhase === 'installed') {
      setState('ready');
      setStatus('Update installed. Restart Wendral to apply it.');
      toast('success', `Wendral ${known?.version ?? after.available?.version ?? ''} is ready to apply`.replace('  ', ' '));
      clearUpdate();
    } else if (after.installPhase === 'error') {
      const m = after.installError ?? 'Failed to install update.';
      setState('error');
      setStatus(m);
      toast('error', m);
    } else {
      setState(after.available ? 'available' : 'none');
      setStatus(after.available ? `Version ${after.available.version} is ready to install.` : 'You are already on the latest desktop build.');
    }
  };

  const restart = async () => {
    await runRelaunch();
    const after = updates.get();
    if (after.installErrorStage === 'relaunch' && after.installError) toast('error', after.installError);
  };

  const [shownRelease, setShownRelease] = useState(store.available);
  useEffect(() => {
    if (store.available) setShownRelease(store.available);
  }, [store.available]);
  const release = state === 'ready' ? shownRelease : store.available;
  const downloading = state === 'downloading' || store.installPhase === 'downloading';

  if (!desktop) {
    return (
      <SettingsPage slot="updates" title="Updates" description="Automatic updates exist only in the desktop build of Wendral.">
        <Notice title="Browser session">Open the desktop build to check, download, and install signed Wendral updates.</Notice>
      </SettingsPage>
    );
  }
  const describeCheck = state === 'idle' || state === 'available' || !status ? 'Look for a newer release of Wendral.' : <span data-slot="update-status">{status}</span>;
  return (
    <SettingsPage slot="updates" title="Updates" description="Keep Wendral up to date with the latest improvements.">
      {!enabled && version !== null && (
        <Notice tone="warning" title="Updater not configured in this build">
          This build has no updater key and endpoint settings, so it cannot look for or install signed updates.
        </Notice>
      )}
      <SettingsGroup title="Application">
        <SettingsRow title="Current version" description="Your installed Wendral build.">
          {version === null ? <Skeleton className="h-4 w-20" /> : <span data-slot="current-version" className="font-mono text-[0.8125rem]">{version}</span>}
        </SettingsRow>
        <SettingsRow title="Check for updates" description={describeCheck}>
          <Button variant="secondary" size="sm" disabled={!enabled || state === 'checking' || downloading} onClick={() => void checkNow()}>
            <RefreshCw className={state === 'checking' ? 'size-3.5 animate-spin' : 'size-3.5'} aria-hidden="true" />
            {state === 'checking' ? 'Checking…' : 'Check now'}
          </Button>
        </SettingsRow>
        {downloading && (
          <div className="flex flex-col gap-1.5 px-4 py-3">
            <Progress value={store.installPercent} aria-label="Download progress" />
            <span className="text-[0.8125rem] text-text-secondary">{store.installPercent > 0 ? `${store.installPercent}% downloaded` : 'Preparing download'}</span>
          </div>
        )}
        <SettingsRow title="Check automatically" description="Look for new releases in the background." htmlFor="auto-check">
          <Switch id="auto-check" checked={auto !== false} disabled={!enabled} onCheckedChange={(v) => setAuto(v)} />
        </SettingsRow>
      </SettingsGroup>
      {release && (
        <SettingsGroup title="Available update"
          footer={<span>See what changed in this release and everything before it.{' '}
            <Button variant="link" size="sm" className="h-auto px-0" onClick={() => void openExternal(CHANGELOG_URL)}>View the full changelog ↗</Button></span>}>
          <SettingsRow title={`Wendral ${release.version}`} description={published(release.date)}>
            {state === 'ready'
              ? <Button size="sm" onClick={() => void restart()} disabled={store.installPhase === 'relaunching'}>Restart to apply</Button>
              : <Button size="sm" onClick={() => void install()} disabled={downloading}>Install update</Button>}
          </SettingsRow>
        </SettingsGroup>
      )}
    </SettingsPage>
  );
}
