// The artifacts list as the screen shows it: tabs and their parameters,
// empty states, scope chips, the shared-state summary and its reset
// outcome, schedule errors, time zones and the shared-state export.
import type { ArtifactRecord } from '../artifacts/artifactFile';
import { fileSlug } from '../artifacts/kinds';

export type Tab = 'all' | 'private' | 'shared' | 'spaces';

export const TABS: Array<{ value: Tab; label: string; params: Record<string, string> }> = [
  { value: 'all', label: 'All', params: {} },
  { value: 'private', label: 'Only me', params: { scope: 'private', visibility: 'private' } },
  { value: 'shared', label: 'Shared', params: { visibility: 'org' } },
  { value: 'spaces', label: 'Spaces', params: { scope: 'space' } },
];

export function emptyState(tab: Tab, searching: boolean): { title: string; text: string } {
  if (searching) return { title: 'No matches', text: 'Try a different word, or clear the search.' };
  switch (tab) {
    case 'private': return { title: 'Nothing private', text: 'Artifacts only you can see will appear here.' };
    case 'shared': return { title: 'Nothing shared yet', text: 'Share an artifact to make it readable by everyone in your organization.' };
    case 'spaces': return { title: 'No Space artifacts yet', text: 'When an agent builds something inside a Space, it lands here.' };
    default: return { title: 'No artifacts yet', text: 'When an agent builds a dashboard, page or document, it lands here.' };
  }
}

/** A row of the list: the artifact record, without its content. */
export type ArtifactSummary = Omit<ArtifactRecord, 'content'>;

export function scopeChip(a: ArtifactSummary): string {
  const type = a.container?.type;
  if (type === 'space') return a.container?.spaceName ? `Space · ${a.container.spaceName}` : 'Space';
  if (type === 'org' || a.file.visibility === 'org') return 'Org';
  if (type === 'human' && a.file.producedByTaskId) return 'Private · task';
  return 'Private';
}

export const isLiveView = (a: ArtifactSummary) => !!a.file.originRef;

export interface StateSummary {
  shared?: { documents?: number; entries?: number; contributors?: string[] } | null;
  personal?: { viewers?: number } | null;
}

const count = (n: number, one: string, many: string) => (n === 1 ? `1 ${one}` : `${n} ${many}`);

/** "{n} shared items · {n} people" (or "No shared items") and "Private notes from {n} people", joined by " · ". */
export function stateSummaryText(s: StateSummary | null | undefined): string {
  const parts: string[] = [];
  const docs = s?.shared?.documents ?? 0;
  if (docs > 0) {
    const entries = s?.shared?.entries ?? 0;
    if (entries === 0) parts.push('No shared items');
    else parts.push(`${count(entries, 'shared item', 'shared items')} · ${count(s?.shared?.contributors?.length ?? 0, 'person', 'people')}`);
  }
  const viewers = s?.personal?.viewers ?? 0;
  if (viewers > 0) parts.push(`Private notes from ${count(viewers, 'person', 'people')}`);
  return parts.join(' · ');
}

export const canReset = (authorId: string | null | undefined, memberId: string | null | undefined, sharedEntries: number) =>
  !!authorId && authorId !== '' && authorId === memberId && sharedEntries > 0;

export type ResetResult = { ok: true } | { ok: false; status: number | null };

/** The outcome text of resetting every shared document at once. */
export function resetOutcome(results: ResetResult[]): string {
  if (results.length === 0) return 'Nothing was left to reset.';
  const done = results.filter((r) => r.ok).length;
  if (done === results.length) return 'Shared state was reset.';
  if (done === 0) {
    return results.some((r) => !r.ok && r.status === 403)
      ? 'Only the person who made this view can reset what everyone sees.'
      : 'Shared state couldn\'t be reset. Try again.';
  }
  return `Reset ${done} of ${results.length} shared documents. The rest could not be reset — try again.`;
}

export interface StateEntry {
  v: unknown;
  by: string;
  at: string;
}

export interface StateDocument {
  scope: 'shared' | 'each' | string;
  docKey: string;
  version: number;
  entryCount?: number;
  hidden?: number;
  entries: Record<string, StateEntry>;
}

export const resettable = (docs: StateDocument[]) =>
  docs.filter((d) => (d.scope === 'shared' || d.scope === 'each') && Object.keys(d.entries ?? {}).length > 0);

export function contributors(docs: StateDocument[]): Array<{ id: string; count: number }> {
  const counts = new Map<string, number>();
  for (const d of docs) {
    if (d.scope !== 'shared' && d.scope !== 'each') continue;
    for (const e of Object.values(d.entries ?? {})) counts.set(e.by, (counts.get(e.by) ?? 0) + 1);
  }
  return [...counts].map(([id, n]) => ({ id, count: n })).sort((a, b) => b.count - a.count || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

/** Entries newest first, ties by key. */
export function entriesNewestFirst(doc: StateDocument): Array<[string, StateEntry]> {
  return Object.entries(doc.entries ?? {}).sort(([ka, a], [kb, b]) => {
    const d = Date.parse(b.at) - Date.parse(a.at);
    return d !== 0 && !Number.isNaN(d) ? d : ka < kb ? -1 : ka > kb ? 1 : 0;
  });
}

export const valueText = (v: unknown) => (typeof v === 'string' ? v : JSON.stringify(v));

export function exportText(artifactId: string, docs: StateDocument[], names: Record<string, string>): string {
  const shown = docs.filter((d) => d.scope === 'shared' || d.scope === 'each');
  const people: Record<string, string> = {};
  for (const c of contributors(shown)) if (names[c.id]) people[c.id] = names[c.id];
  return JSON.stringify({ artifact: artifactId, documents: shown.map((d) => ({ docKey: d.docKey, version: d.version, entries: d.entries })), people }, null, 2);
}

export function scheduleErrorText(status: number | null, code: string | null): string {
  if (status === 422 && code === 'view_refresh_cadence_too_frequent') return 'A live view can refresh at most every 15 minutes.';
  if (status === 422 && code === 'view_refresh_unsupported_kind') return 'Only live views can be kept fresh on a schedule.';
  if (status === 429 && code === 'view_refresh_run_now_too_soon') return 'Refreshed less than a minute ago.';
  if (status === 409 && code === 'view_refresh_owned_by_other') return 'Kept fresh by a colleague.';
  return 'Could not update the schedule.';
}

const FALLBACK_ZONES = [
  'UTC', 'America/New_York', 'America/Chicago', 'America/Denver', 'America/Los_Angeles', 'Europe/London', 'Europe/Paris',
  'Europe/Istanbul', 'Asia/Dubai', 'Asia/Kolkata', 'Asia/Singapore', 'Asia/Tokyo', 'Australia/Sydney',
];

export function startZone(scheduleZone: string | null | undefined, profileZone: string | null | undefined, systemZone: string): string {
  if (scheduleZone) return scheduleZone;
  const p = (profileZone ?? '').trim();
  return p !== '' ? p : systemZone;
}

/** Every zone the system knows with the current one first when missing, or the short list when it cannot list them. */
export function zoneChoices(current: string, supported: (() => string[]) | null): string[] {
  let all: string[] | null;
  try {
    all = supported ? supported() : null;
  } catch {
    all = null;
  }
  if (!all || all.length === 0) return [current, ...FALLBACK_ZONES.filter((z) => z !== current)];
  return all.includes(current) ? all : [current, ...all];
}

/** The file an artifact's shared state is exported to: the slug of "{title} shared state" and ".json". */
export const stateExportName = (title: string) => `${fileSlug(`${title} shared state`) || 'artifact'}.json`;
