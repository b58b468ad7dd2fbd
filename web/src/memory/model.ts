// Memory as the screens show it: the scope a member may look at and the
// frame's title, the query every call carries, the overview's figures and
// growth, item labels, batch forgetting and the connections' settings.

export type MemoryScope = 'personal' | 'org' | 'space';

export interface MemoryView {
  scope: MemoryScope;
  spaceId: string | null;
  spaceName: string | null;
  agentId: string | null;
}

/**
 * The scope shown: the organisation's memory needs an owner or admin, a
 * space's memory a space the member belongs to; anything else is the
 * member's own.
 */
export function effectiveView(
  search: { scope?: MemoryScope; spaceId?: string; spaceName?: string },
  who: { orgRole: string | null; spaceIds: string[] | null },
  agentId: string | null = null,
): MemoryView {
  const personal: MemoryView = { scope: 'personal', spaceId: null, spaceName: null, agentId };
  if (search.scope === 'org') return who.orgRole === 'owner' || who.orgRole === 'admin' ? { ...personal, scope: 'org' } : personal;
  if (search.scope === 'space') {
    if (!search.spaceId || (who.spaceIds !== null && !who.spaceIds.includes(search.spaceId))) return personal;
    return { ...personal, scope: 'space', spaceId: search.spaceId, spaceName: search.spaceName?.trim() || null };
  }
  return personal;
}

/** The query each memory call carries: scope, and the space and agent when there are. */
export function viewQuery(v: MemoryView): Record<string, string | undefined> {
  return { scope: v.scope, spaceId: v.spaceId ?? undefined, agentId: v.agentId ?? undefined };
}

export type MemoryTab = 'overview' | 'browse' | 'files' | 'themes';

export const TABS: Array<{ value: MemoryTab; label: string; to: string }> = [
  { value: 'overview', label: 'Overview', to: '/memory' },
  { value: 'browse', label: 'Browse', to: '/memory/browse' },
  { value: 'files', label: 'Files & content', to: '/memory/files' },
  { value: 'themes', label: 'Themes', to: '/memory/themes' },
];

export function tabOfPath(pathname: string): MemoryTab {
  const last = pathname.replace(/\/+$/, '').split('/').pop();
  return last === 'browse' || last === 'files' || last === 'themes' ? last : 'overview';
}

/** The frame's title and hint, by the tab and the scope shown. */
export function frameHeading(tab: MemoryTab, v: MemoryView): { title: string; hint: string } {
  if (tab === 'themes') return { title: 'Themes', hint: 'Memories that belong together, grouped by what they are about.' };
  if (v.scope === 'org') return { title: 'Organization', hint: 'What Wendral knows for everyone in your organization.' };
  if (v.scope === 'space') return { title: v.spaceName ?? 'This Space', hint: 'What Wendral knows for the people of this Space.' };
  return { title: 'About me', hint: 'What Wendral knows about you and your work. Only you can see it.' };
}

export const SCOPE_LABELS: Record<MemoryScope, string> = { personal: 'About me', org: 'Organization', space: 'Space' };

export interface MemoryItem {
  id: string;
  content: string;
  scope: MemoryScope;
  tier?: string | null;
  createdAt?: string | null;
  updatedAt?: string | null;
  useCount?: number | null;
  spaceName?: string | null;
  source?: { kind?: string | null; label?: string | null } | null;
}

export const TIER_LABELS: Record<string, string> = { core: 'Core', working: 'Working', archive: 'Archive' };
export const tierLabel = (tier: string | null | undefined) => (tier ? TIER_LABELS[tier] ?? tier : '');

export interface MemoryAnalytics {
  known?: number | null;
  useful?: number | null;
  recurring?: number | null;
  selfFixed?: number | null;
  growth?: Array<{ date: string; count: number }> | null;
}

const figure = (n: number | null | undefined) => (typeof n === 'number' && Number.isFinite(n) && n >= 0 ? n.toLocaleString('en-US') : '—');

/** The overview's four figures, in their order. */
export function overviewFigures(a: MemoryAnalytics | null | undefined): Array<{ label: string; value: string }> {
  return [
    { label: 'Things it knows', value: figure(a?.known) },
    { label: 'Have been useful', value: figure(a?.useful) },
    { label: 'Each one comes back', value: typeof a?.recurring === 'number' && a.recurring >= 0 ? `${a.recurring.toFixed(1)}×` : '—' },
    { label: 'Fixed by itself', value: figure(a?.selfFixed) },
  ];
}

/**
 * The growth line: points ordered by day, one per day (a repeated day keeps
 * its last count), running totals never going down.
 */
export function growthSeries(points: Array<{ date: string; count: number }> | null | undefined): Array<{ date: string; total: number }> {
  const byDay = new Map<string, number>();
  for (const p of points ?? []) {
    const day = typeof p?.date === 'string' ? p.date.slice(0, 10) : '';
    if (!/^\d{4}-\d{2}-\d{2}$/.test(day) || !Number.isFinite(p.count)) continue;
    byDay.set(day, Math.max(0, p.count));
  }
  let high = 0;
  return [...byDay.keys()].sort().map((date) => {
    high = Math.max(high, byDay.get(date)!);
    return { date, total: high };
  });
}

/** How a source trail step reads. */
export function provenanceText(step: { kind?: string | null; label?: string | null; at?: string | null }): string {
  const what = step.kind === 'conversation' ? 'From a conversation' : step.kind === 'file' ? 'From a file' : step.kind === 'integration' ? 'From a connected tool'
    : step.kind === 'correction' ? 'Corrected' : step.kind === 'inferred' ? 'Inferred' : 'Learned';
  return step.label ? `${what}: ${step.label}` : what;
}

export interface BatchCandidate {
  id: string;
  content: string;
  score?: number | null;
}

/** Candidates of a batch as offered: best match first, those at or above the threshold chosen. */
export function batchChoice(candidates: BatchCandidate[], threshold = 0.5): { ordered: BatchCandidate[]; chosen: Set<string> } {
  const ordered = [...candidates].sort((a, b) => (b.score ?? 0) - (a.score ?? 0) || a.id.localeCompare(b.id));
  return { ordered, chosen: new Set(ordered.filter((c) => (c.score ?? 0) >= threshold).map((c) => c.id)) };
}

export const forgetButtonText = (n: number) => (n === 0 ? 'Forget' : n === 1 ? 'Forget 1 memory' : `Forget ${n} memories`);
export const forgottenText = (n: number) => (n === 1 ? 'Forgot 1 memory.' : `Forgot ${n} memories.`);

export interface ConnectionSettings {
  ingestion?: { enabled?: boolean } | null;
  scope?: 'personal' | 'org' | null;
}

export interface ContentSource {
  connectionId: string;
  name: string;
  provider?: string | null;
  items?: number | null;
  lastSyncedAt?: string | null;
  contents?: Array<{ key: string; title: string; items?: number | null }> | null;
}

export const itemsText = (n: number | null | undefined) => (n === 1 ? '1 memory' : `${typeof n === 'number' && n >= 0 ? n : 0} memories`);
