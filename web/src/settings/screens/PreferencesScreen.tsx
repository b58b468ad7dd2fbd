// Preferences: the home view and muted inbox sources, the appearance (theme,
// tint, density, radius, contrast) and the sidebar's personalisation, in
// three tabs chosen by the address's hash.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useNavigate, useRouterState } from '@tanstack/react-router';
import { api, apiPath } from '../../gateway/api';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';
import { Slider } from '../../kit/Slider';
import { Switch } from '../../kit/Switch';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '../../kit/Tabs';
import { homeView, setHome, type HomeView } from '../../layout/homeView';
import { preferencesOf, resetPreferences, scopeKey, setPreferences, sidebarPrefs, type SidebarPreferences } from '../../layout/sidebarPrefs';
import { useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { activeMembership, session } from '../../session/session';
import { effectiveContrast, resetContrast, setContrast, setDensity, setMode, setRadius, setTint, theme, type Density, type Mode, type Radius, type Tint } from '../../theme/theme';
import { LoadFailed, RowSkeletons, SettingsGroup, SettingsPage, SettingsRow } from '../ui/Page';

export type PreferencesTab = 'general' | 'appearance' | 'sidebar';
export function tabOfHash(hash: string): PreferencesTab {
  const h = hash.replace(/^#/, '');
  return h === 'appearance' || h === 'sidebar' ? h : 'general';
}

/** A row of choice cards that behaves as one radio group: arrows move and select, wrapping. */
function CardChoice<T extends string>({ label, value, options, onChange, render }: {
  label: string; value: T; options: Array<{ value: T; label: string }>; onChange: (v: T) => void; render?: (v: T) => React.ReactNode;
}) {
  const refs = useRef<Array<HTMLButtonElement | null>>([]);
  const onKey = (e: KeyboardEvent, i: number) => {
    const step = e.key === 'ArrowRight' || e.key === 'ArrowDown' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowUp' ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = (i + step + options.length) % options.length;
    onChange(options[next].value);
    refs.current[next]?.focus();
  };
  return (
    <div role="radiogroup" aria-label={label} className="flex flex-wrap gap-2">
      {options.map((o, i) => (
        <button key={o.value} ref={(el) => void (refs.current[i] = el)} type="button" role="radio" aria-checked={value === o.value}
          tabIndex={value === o.value ? 0 : -1} onKeyDown={(e) => onKey(e, i)} onClick={() => onChange(o.value)}
          className={cn('flex flex-col items-center gap-1.5 rounded-[var(--wendral-radius)] border p-2 text-[0.8125rem] outline-none focus-visible:ring-2 focus-visible:ring-accent/60',
            value === o.value ? 'border-accent text-text' : 'border-line text-text-secondary hover:bg-surface-hover')}>
          {render?.(o.value)}
          {o.label}
        </button>
      ))}
    </div>
  );
}

const PREVIEW = { light: 'bg-[#f6f6f4] border-[#d8d8d4]', dark: 'bg-[#1c1c1c] border-[#3a3a3a]' } as const;
function ModePreview({ mode }: { mode: Mode }) {
  const half = (side: 'light' | 'dark', extra = '') => (
    <div className={cn('flex h-full flex-col gap-1 p-1.5', extra, side === 'light' ? 'bg-[#f6f6f4]' : 'bg-[#1c1c1c]')}>
      <div className={cn('h-1.5 w-8 rounded-sm', side === 'light' ? 'bg-[#c9c9c4]' : 'bg-[#4a4a4a]')} />
      <div className={cn('h-1.5 w-5 rounded-sm', side === 'light' ? 'bg-[#2f5fd0]' : 'bg-[#6d8ee8]')} />
    </div>
  );
  return (
    <div aria-hidden="true" className={cn('grid h-14 w-24 overflow-hidden rounded border', mode === 'system' ? 'grid-cols-2 border-line' : PREVIEW[mode])}>
      {mode === 'system' ? <>{half('light')}{half('dark')}</> : half(mode)}
    </div>
  );
}

function General() {
  const home = useStore(homeView, (s) => s.home);
  const mutes = useQuery({
    queryKey: ['members', 'me', 'inbox', 'mutes'],
    queryFn: async () => (await api.api.get<{ mutes?: Array<{ key: string; kind?: string; label?: string; mutedAt?: string }> }>(apiPath('members', 'me', 'inbox', 'mutes')))?.mutes ?? [],
  });
  const [busy, setBusy] = useState<string | null>(null);
  const unmute = async (key: string) => {
    setBusy(key);
    try {
      await api.api.delete(apiPath('members', 'me', 'inbox', 'mutes', key));
      toast('success', 'Source unmuted. New cards will reach your inbox again.');
      await mutes.refetch();
    } catch {
      toast('error', 'Couldn’t unmute this source. Please try again.');
    } finally {
      setBusy(null);
    }
  };
  const scopeLabel = (kind?: string) => (kind === 'agent' ? 'Agent' : kind === 'integration' ? 'Integration' : 'Sender');
  const sorted = [...(mutes.data ?? [])].sort((a, b) => Date.parse(b.mutedAt ?? '') - Date.parse(a.mutedAt ?? ''));
  return (
    <div className="flex flex-col gap-6">
      <SettingsGroup>
        <SettingsRow title="Default home view" description="Select which view to open when launching Wendral.">
          <CardChoice<HomeView> label="Default home view" value={home} onChange={setHome}
            options={[{ value: 'chat', label: 'Chat' }, { value: 'inbox', label: 'Inbox' }, { value: 'spaces', label: 'Spaces' }]} />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title="Muted sources" description="New inbox cards from a muted source are archived on arrival, across all your organizations.">
        {mutes.isPending ? <RowSkeletons count={2} /> : mutes.isError ? <LoadFailed text="Couldn’t load your muted sources." retryLabel="Retry" onRetry={() => void mutes.refetch()} />
          : sorted.length === 0 ? <p className="px-4 py-3 text-text-secondary">Nothing muted. Mute a noisy source from any inbox card’s overflow menu.</p>
            : sorted.map((m) => (
              <SettingsRow key={m.key} title={<span className="flex items-center gap-2">{m.label ?? m.key}<Badge tone="outline">{scopeLabel(m.kind)}</Badge></span>}
                description={m.mutedAt ? `Muted ${new Date(m.mutedAt).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' })}` : undefined}>
                <Button variant="secondary" size="sm" disabled={busy !== null} onClick={() => void unmute(m.key)}>{busy === m.key ? 'Unmuting' : 'Unmute'}</Button>
              </SettingsRow>
            ))}
      </SettingsGroup>
    </div>
  );
}

function Appearance() {
  const t = useStore(theme, (s) => s);
  const contrast = effectiveContrast(t);
  return (
    <div className="flex flex-col gap-6">
      <SettingsGroup title="Appearance">
        <SettingsRow stacked title="Interface theme" description="Switch between light and dark, or follow your system.">
          <CardChoice<Mode> label="Interface theme" value={t.mode} onChange={setMode} render={(m) => <ModePreview mode={m} />}
            options={[{ value: 'light', label: 'Light' }, { value: 'dark', label: 'Dark' }, { value: 'system', label: 'System' }]} />
        </SettingsRow>
        <SettingsRow stacked title="Color tint" description="Warm tints surfaces; neutral is a soft gray; pure is true white / OLED black.">
          <CardChoice<Tint> label="Color tint" value={t.tint} onChange={setTint}
            options={[{ value: 'warm', label: 'Warm' }, { value: 'neutral', label: 'Neutral' }, { value: 'pure', label: 'Pure' }]} />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title="Layout">
        <SettingsRow title="Density" description="How tightly elements pack across the app.">
          <CardChoice<Density> label="Density" value={t.density} onChange={setDensity}
            options={[{ value: 'compact', label: 'Compact' }, { value: 'regular', label: 'Regular' }, { value: 'spacious', label: 'Spacious' }]} />
        </SettingsRow>
        <SettingsRow title="Corner radius" description="Sharpness of corners on cards, buttons, and surfaces.">
          <CardChoice<Radius> label="Corner radius" value={t.radius} onChange={setRadius}
            options={[{ value: 'square', label: 'Square' }, { value: 'soft', label: 'Soft' }, { value: 'pillow', label: 'Pillow' }]} />
        </SettingsRow>
        <SettingsRow title="Contrast" description="Lift text and borders above the theme default.">
          <Slider aria-label="Contrast" min={0.8} max={1.5} step={0.01} value={[contrast]} onValueChange={([v]) => setContrast(Math.round(v * 100) / 100)} />
          <span data-slot="contrast-value" className="w-10 text-right font-mono text-[0.8125rem] text-text-secondary">{t.contrast === null ? 'Auto' : t.contrast.toFixed(2)}</span>
          <Button variant="ghost" size="sm" disabled={t.contrast === null} onClick={resetContrast}>Reset</Button>
        </SettingsRow>
      </SettingsGroup>
    </div>
  );
}

const NAV_SWITCHES: Array<{ flag: keyof SidebarPreferences; label: string }> = [
  { flag: 'showInbox', label: 'Inbox' }, { flag: 'showChats', label: 'Chats' }, { flag: 'showAgents', label: 'Agents' },
  { flag: 'showIntegrations', label: 'Integrations' }, { flag: 'showArtifacts', label: 'Artifacts' }, { flag: 'showSpaces', label: 'Spaces' },
];

function Sidebar({ scope }: { scope: string | null }) {
  const prefs = useStore(sidebarPrefs, (s) => preferencesOf(scope, s.scopes));
  return (
    <div className="flex flex-col gap-6">
      <SettingsGroup title="Navigation" description="Choose which areas appear in the navigation rail. Saved for you in this organization on this device.">
        {NAV_SWITCHES.map(({ flag, label }) => (
          <SettingsRow key={flag} title={label} htmlFor={`nav-${flag}`}>
            <Switch id={`nav-${flag}`} checked={prefs[flag] as boolean} onCheckedChange={(v) => setPreferences(scope, { [flag]: v })} />
          </SettingsRow>
        ))}
      </SettingsGroup>
      <SettingsGroup title="Recent chats">
        <SettingsRow title="Recent chats" htmlFor="nav-recent">
          <Switch id="nav-recent" checked={prefs.showRecent} disabled={!prefs.showChats} onCheckedChange={(v) => setPreferences(scope, { showRecent: v })} />
        </SettingsRow>
        <SettingsRow title="Visible conversations" description="Choose how many recent conversations appear in Chats.">
          <CardChoice<'3' | '5' | '8'> label="Visible conversations" value={String(prefs.recentCount) as '3' | '5' | '8'}
            onChange={(v) => prefs.showChats && prefs.showRecent && setPreferences(scope, { recentCount: Number(v) as 3 | 5 | 8 })}
            options={[{ value: '3', label: '3' }, { value: '5', label: '5' }, { value: '8', label: '8' }]} />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title="Favorites">
        <SettingsRow title="Keep your everyday work close" description="Pin agents, spaces, threads and chats from their menus; they appear under Favorites in the rail, in the order you choose." />
      </SettingsGroup>
      <SettingsGroup>
        <SettingsRow title="Restore the default sidebar" description="Show all destinations and three recent chats. Your favorites stay in place.">
          <Button variant="secondary" size="sm" onClick={() => resetPreferences(scope)}>Reset sidebar</Button>
        </SettingsRow>
      </SettingsGroup>
    </div>
  );
}

export default function PreferencesScreen() {
  const hash = useRouterState({ select: (s) => s.location.hash });
  const navigate = useNavigate();
  const [tab, setTab] = useState<PreferencesTab>(() => tabOfHash(hash));
  useEffect(() => setTab(tabOfHash(hash)), [hash]);
  const member = useStore(session, (s) => s.member);
  const org = useStore(session, (s) => activeMembership(s));
  const scope = scopeKey(member?.id, org?.id);
  const choose = (v: string) => {
    const next = tabOfHash(v);
    setTab(next);
    void navigate({ to: '/settings/preferences', hash: next === 'general' ? undefined : next, replace: true });
  };
  return (
    <SettingsPage slot="preferences" title="Preferences" description="Customize how Wendral looks and feels.">
      <Tabs value={tab} onValueChange={choose}>
        <TabsList aria-label="Preferences">
          <TabsTrigger value="general">General</TabsTrigger>
          <TabsTrigger value="appearance">Appearance</TabsTrigger>
          <TabsTrigger value="sidebar" disabled={!scope}>Sidebar</TabsTrigger>
        </TabsList>
        <TabsContent value="general" className="mt-4"><General /></TabsContent>
        <TabsContent value="appearance" className="mt-4"><Appearance /></TabsContent>
        <TabsContent value="sidebar" className="mt-4"><Sidebar scope={scope} /></TabsContent>
      </Tabs>
    </SettingsPage>
  );
}
