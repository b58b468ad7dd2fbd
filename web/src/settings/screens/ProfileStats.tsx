// The profile's stats: overview figures, the year's activity and tokens by
// model, in the member's time zone.
import { useMemo, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { cn } from '../../kit/cn';
import { Tabs, TabsList, TabsTrigger } from '../../kit/Tabs';
import { modelName } from '../../billing/money';
import { compactTokens, dayCount, dayText, HEATMAP_VIEWS, hasActivity, heatmap, type HeatmapView, readStats, statsKey, todayIn } from '../stats';
import { LoadFailed, RowSkeletons, SettingsGroup, SettingsRow } from '../ui/Page';

const LEVELS = ['bg-deep', 'bg-accent/25', 'bg-accent/50', 'bg-accent/75', 'bg-accent'];

function Figure({ label, value, hint }: { label: string; value: string; hint?: string | null }) {
  return (
    <div data-slot="stat" className="flex flex-col gap-0.5 px-4 py-3">
      <span className="text-[0.75rem] font-medium text-text-tertiary">{label}</span>
      <span className="text-lg font-semibold tabular-nums">{value}</span>
      {hint && <span className="truncate text-[0.75rem] text-text-secondary">{hint}</span>}
    </div>
  );
}

function Heatmap({ days, tz }: { days: Parameters<typeof heatmap>[0]; tz: string }) {
  const [view, setView] = useState<HeatmapView>('daily');
  const weeks = useMemo(() => heatmap(days, todayIn(tz), view), [days, tz, view]);
  return (
    <div className="flex flex-col gap-3 px-4 py-3">
      <Tabs value={view} onValueChange={(v) => setView(v as HeatmapView)}>
        <TabsList aria-label="Activity view">
          {HEATMAP_VIEWS.map((v) => <TabsTrigger key={v.id} value={v.id}>{v.label}</TabsTrigger>)}
        </TabsList>
      </Tabs>
      <div role="grid" aria-label="Your activity over the past year" data-slot="heatmap" className="flex gap-[3px] overflow-x-auto pb-1">
        {weeks.map((week) => (
          <div role="row" key={week[0].date} className="flex flex-col gap-[3px]">
            {week.map((c) => (
              <span role="gridcell" key={c.date} title={c.tip} aria-label={c.tip} data-level={c.level}
                className={cn('size-[10px] shrink-0 rounded-[2px]', LEVELS[c.level])} />
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}

export function ProfileStats({ tz }: { tz: string }) {
  const stats = useQuery({ queryKey: statsKey(tz), queryFn: () => readStats(tz) });
  const s = stats.data;
  if (stats.isPending) return <SettingsGroup title="Overview"><RowSkeletons count={2} /></SettingsGroup>;
  if (stats.isError) return <SettingsGroup title="Overview"><LoadFailed text="Could not load your stats." onRetry={() => void stats.refetch()} /></SettingsGroup>;
  if (!hasActivity(s)) return <SettingsGroup title="Overview"><p className="px-4 py-6 text-center text-text-secondary">No activity yet. Your stats appear here once you start working.</p></SettingsGroup>;
  const models = [...(s?.models ?? [])].filter((m) => m.tokens > 0).sort((a, b) => b.tokens - a.tokens);
  const top = models[0]?.tokens ?? 0;
  return (
    <>
      <SettingsGroup title="Overview">
        <div data-slot="stats-overview" className="grid grid-cols-5 divide-x divide-line">
          <Figure label="Lifetime tokens" value={compactTokens(s?.lifetimeTokens ?? 0)} />
          <Figure label="Peak tokens" value={compactTokens(s?.peakTokens?.tokens ?? 0)} hint={s?.peakTokens?.date ? dayText(s.peakTokens.date) : null} />
          <Figure label="Longest chat" value={compactTokens(s?.longestChat?.tokens ?? 0)} hint={s?.longestChat?.title} />
          <Figure label="Current streak" value={dayCount(s?.currentStreakDays ?? 0)} />
          <Figure label="Longest streak" value={dayCount(s?.longestStreakDays ?? 0)} />
        </div>
      </SettingsGroup>
      <SettingsGroup title="Activity" footer={<>Days shown in {tz}.{s?.activeSince && ` Active since ${dayText(s.activeSince.slice(0, 10))}.`}</>}>
        <Heatmap days={s?.days} tz={tz} />
      </SettingsGroup>
      {models.length > 0 && (
        <SettingsGroup title="Models">
          {models.map((m) => (
            <SettingsRow key={m.model} title={modelName(m.model)} description={
              <span className="mt-1 block h-1.5 w-48 overflow-hidden rounded-full bg-deep"><span className="block h-full rounded-full bg-accent" style={{ width: `${top > 0 ? Math.max(2, (m.tokens / top) * 100) : 0}%` }} /></span>
            }>
              <span className="tabular-nums text-text-secondary">{compactTokens(m.tokens)} tokens</span>
            </SettingsRow>
          ))}
        </SettingsGroup>
      )}
    </>
  );
}
