// Usage: the organisation's metered spend for a period, with the overview
// strip, spend per day and the models; owners and admins only.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { api, apiPath, withQuery } from '../../gateway/api';
import { Skeleton } from '../../kit/Skeleton';
import { Tabs, TabsList, TabsTrigger } from '../../kit/Tabs';
import { LoadFailed, ManagersOnly, SettingsGroup, SettingsPage, SettingsRow } from '../../settings/ui/Page';
import { cacheShare, formatMicros, modelName, periodRange, USAGE_PERIODS, type UsagePeriod } from '../money';
import { isManagerRole, useActiveOrgId, useOrgRecord } from '../org';
import { usageRows, type UsageLens, type UsageSlice } from '../usage';

interface Usage {
  totals?: { spendUsdMicros?: number; calls?: number; inputTokens?: number; outputTokens?: number; cacheReadTokens?: number; cacheCreationTokens?: number };
  days?: Array<{ date: string; spendUsdMicros: number; calls: number }>;
  models?: Array<{ model: string; spendUsdMicros: number; calls: number }>;
  humans?: UsageSlice[];
  agents?: UsageSlice[];
  spaces?: UsageSlice[];
}

function SliceRows({ lens, slices, total }: { lens: UsageLens; slices: UsageSlice[] | undefined; total: number }) {
  const rows = usageRows(lens, slices, total);
  if (rows.length === 0) return <p className="px-4 py-3 text-text-secondary">No usage in this period yet.</p>;
  return (
    <>
      {rows.map((r) => (
        <SettingsRow key={r.key} title={r.label} description={`${r.calls.toLocaleString('en-US')} ${r.calls === 1 ? 'call' : 'calls'} · ${r.perCall} per call`}>
          <span className="tabular-nums">{r.spend}</span>
          <span className="w-12 text-right text-text-tertiary tabular-nums">{r.share}</span>
        </SettingsRow>
      ))}
    </>
  );
}

/** "Who used it": the humans who asked or the agents who executed. */
function WhoUsedIt({ usage, total }: { usage: Usage; total: number }) {
  const [lens, setLens] = useState<'humans' | 'agents'>('humans');
  return (
    <section aria-label="Who used it" className="flex flex-col gap-2">
      <div className="flex items-center justify-between gap-3 px-1">
        <h2 className="text-[0.9375rem] font-semibold">Who used it</h2>
        <Tabs value={lens} onValueChange={(v) => setLens(v as 'humans' | 'agents')}>
          <TabsList aria-label="Who used it">
            <TabsTrigger value="humans">Humans</TabsTrigger>
            <TabsTrigger value="agents">Agents</TabsTrigger>
          </TabsList>
        </Tabs>
      </div>
      <p className="px-1 text-[0.8125rem] text-text-secondary">{lens === 'humans' ? 'Who asked.' : 'Who executed.'}</p>
      <div data-slot="usage-who" className="flex flex-col divide-y divide-line rounded-[calc(var(--wendral-radius)*1.25)] border border-line bg-surface">
        <SliceRows lens={lens} slices={lens === 'humans' ? usage.humans : usage.agents} total={total} />
      </div>
    </section>
  );
}

const compact = (n: number) => n.toLocaleString('en-US', { notation: 'compact', maximumFractionDigits: 1 });

export function UsageScreen() {
  const org = useActiveOrgId();
  const record = useOrgRecord(org);
  const manager = isManagerRole(record.data?.callerRole);
  const [period, setPeriod] = useState<UsagePeriod>('this-month');
  const range = periodRange(period, new Date());
  const usage = useQuery({
    queryKey: ['orgs', org ?? '', 'usage', range.from, range.to],
    queryFn: () => api.api.get<Usage>(withQuery(apiPath('orgs', org!, 'usage'), range)),
    enabled: org !== null && manager,
  });
  const u = usage.data;
  const totals = u?.totals ?? {};
  const maxDay = Math.max(1, ...(u?.days ?? []).map((d) => d.spendUsdMicros));
  const totalSpend = totals.spendUsdMicros ?? 0;

  let body;
  if (record.isPending || !org) body = <Skeleton className="h-24" />;
  else if (record.isError) body = <SettingsGroup><LoadFailed text="Couldn’t load this organization" onRetry={() => void record.refetch()} /></SettingsGroup>;
  else if (!manager) body = <ManagersOnly title="Usage is visible to organization owners and admins">Ask an owner or admin of {record.data.name ?? 'your organization'} for its usage.</ManagersOnly>;
  else body = (
    <>
      <Tabs value={period} onValueChange={(v) => setPeriod(v as UsagePeriod)}>
        <TabsList aria-label="Usage period">
          {USAGE_PERIODS.map((p) => <TabsTrigger key={p.id} value={p.id}>{p.label}</TabsTrigger>)}
        </TabsList>
      </Tabs>
      {usage.isPending ? <Skeleton className="h-32" /> : usage.isError ? (
        <SettingsGroup><LoadFailed text="Couldn’t load usage for this period." retryLabel="Retry" onRetry={() => void usage.refetch()} /></SettingsGroup>
      ) : !totals.calls ? <p className="text-text-secondary">No usage in this period yet.</p> : (
        <>
          <dl data-slot="usage-strip" className="grid grid-cols-5 gap-2">
            {[['Spend', formatMicros(totalSpend)], ['Calls', compact(totals.calls ?? 0)], ['Input', compact(totals.inputTokens ?? 0)], ['Output', compact(totals.outputTokens ?? 0)],
              ['Cache reads', `${Math.round(cacheShare(totals) * 100)}%`]].map(([k, v]) => (
              <div key={k} className="rounded-[var(--wendral-radius)] border border-line bg-surface px-3 py-2">
                <dt className="text-[0.75rem] text-text-tertiary">{k}</dt>
                <dd className="text-base font-semibold tabular-nums">{v}</dd>
              </div>
            ))}
          </dl>
          <SettingsGroup title="Spend per day">
            <div role="img" aria-label="Spend per day" className="flex h-32 items-end gap-px px-4 py-3">
              {(u?.days ?? []).map((d) => (
                <div key={d.date} title={`${formatMicros(d.spendUsdMicros)} on ${d.date}`} className="min-w-0 flex-1 rounded-t-sm bg-accent/70" style={{ height: `${Math.max(2, (d.spendUsdMicros / maxDay) * 100)}%` }} />
              ))}
            </div>
          </SettingsGroup>
          <SettingsGroup title="Models">
            {[...(u?.models ?? [])].sort((a, b) => b.spendUsdMicros - a.spendUsdMicros).map((m) => (
              <SettingsRow key={m.model} title={modelName(m.model)} description={`${m.calls.toLocaleString('en-US')} calls`}>
                <span className="tabular-nums">{formatMicros(m.spendUsdMicros)}</span>
                <span className="w-12 text-right text-text-tertiary tabular-nums">{totalSpend ? `${Math.round((m.spendUsdMicros / totalSpend) * 100)}%` : '—'}</span>
              </SettingsRow>
            ))}
          </SettingsGroup>
          {u && <WhoUsedIt usage={u} total={totalSpend} />}
          <SettingsGroup title="Spaces">
            <SliceRows lens="spaces" slices={u?.spaces} total={totalSpend} />
          </SettingsGroup>
        </>
      )}
    </>
  );
  return <SettingsPage slot="usage" title="Usage" description="Metered usage for this organization.">{body}</SettingsPage>;
}
