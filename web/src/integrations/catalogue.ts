// The integrations catalogue as the screen shows it: display state of an
// entry, the category rail, search, order and paging, connect modes, key
// field checks, handles and the refresh summary.
export type EntryStatus = 'available' | 'coming_soon' | 'deprecated';
export type DisplayState = 'connected' | 'needs_reauth' | 'coming_soon' | 'deprecated' | 'available';

export interface Connection {
  id: string;
  status: string;
  displayLabel?: string | null;
  externalAccountLabel?: string | null;
  handle?: string | null;
  createdAt?: string | null;
}

export interface ConnectField {
  name: string;
  label?: string;
  placeholder?: string;
  pattern?: string;
  secret?: boolean;
  helpUrl?: string;
}

export interface CatalogueEntry {
  id: string;
  slug: string;
  displayName: string;
  tagline?: string | null;
  category?: string | null;
  status: EntryStatus | string;
  authMechanism?: string | null;
  connectForm?: { fields?: ConnectField[]; helpUrl?: string | null } | null;
  needsInstall?: boolean;
  installUrl?: string | null;
  sections?: string[] | null;
  connections?: Connection[];
  [key: string]: unknown;
}

export const LOCAL_SERVERS_SLUG = 'custom-mcp';

export const STATE_TEXT: Record<DisplayState, string> = {
  connected: 'Connected',
  needs_reauth: 'Sign-in expired',
  coming_soon: 'Coming soon',
  deprecated: 'Deprecated',
  available: '',
};

export function displayState(entry: CatalogueEntry): DisplayState {
  const connections = entry.connections ?? [];
  if (connections.some((c) => c.status === 'active')) return 'connected';
  if (connections.some((c) => c.status === 'needs_reauth')) return 'needs_reauth';
  if (entry.status === 'coming_soon') return 'coming_soon';
  if (entry.status === 'deprecated') return 'deprecated';
  return 'available';
}

export const CATEGORY_LABELS: Record<string, string> = {
  communication: 'Communication',
  crm: 'CRM',
  developer: 'Developer',
  finance: 'Finance',
  meetings: 'Meetings',
  monitoring: 'Monitoring',
  productivity: 'Productivity',
  project_management: 'Project management',
  other: 'Other',
};

export const categoryOf = (entry: CatalogueEntry): string =>
  entry.category && Object.hasOwn(CATEGORY_LABELS, entry.category) ? entry.category : 'other';

export interface RailItem {
  id: string;
  label: string;
  count: number;
}

/** "All", then "Connected" and "Sign-in expired" when not empty, then the categories present by name with "Other" last. */
export function categoryRail(entries: CatalogueEntry[]): RailItem[] {
  const rail: RailItem[] = [{ id: 'all', label: 'All', count: entries.length }];
  const connected = entries.filter((e) => displayState(e) === 'connected').length;
  const expired = entries.filter((e) => displayState(e) === 'needs_reauth').length;
  if (connected > 0) rail.push({ id: 'connected', label: 'Connected', count: connected });
  if (expired > 0) rail.push({ id: 'needs_reauth', label: 'Sign-in expired', count: expired });
  const counts = new Map<string, number>();
  for (const e of entries) counts.set(categoryOf(e), (counts.get(categoryOf(e)) ?? 0) + 1);
  const present = [...counts.keys()].sort((a, b) => {
    if (a === 'other') return 1;
    if (b === 'other') return -1;
    return CATEGORY_LABELS[a].localeCompare(CATEGORY_LABELS[b]);
  });
  for (const c of present) rail.push({ id: c, label: CATEGORY_LABELS[c], count: counts.get(c) ?? 0 });
  return rail;
}

/** The category of the address; an unknown one reads as all. */
export function chosenCategory(value: string | undefined, rail: RailItem[]): string {
  return value && rail.some((r) => r.id === value) ? value : 'all';
}

export function inCategory(entry: CatalogueEntry, category: string): boolean {
  if (category === 'all') return true;
  if (category === 'connected' || category === 'needs_reauth') return displayState(entry) === category;
  return categoryOf(entry) === category;
}

export function matchesSearch(entry: CatalogueEntry, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === '') return true;
  return [entry.displayName, entry.tagline ?? '', entry.slug].some((s) => s.toLowerCase().includes(q));
}

function rank(entry: CatalogueEntry): number {
  const state = displayState(entry);
  if (state === 'connected' || state === 'needs_reauth') return 0;
  if (state === 'available') return 1;
  if (state === 'coming_soon') return 2;
  return 3;
}

/** The catalogue as listed: without the local-servers entry, connected and expired first, then available, then coming soon. */
export function listedEntries(all: CatalogueEntry[], category: string, query: string): CatalogueEntry[] {
  return all
    .filter((e) => e.slug !== LOCAL_SERVERS_SLUG && inCategory(e, category) && matchesSearch(e, query))
    .map((e, i) => ({ e, i }))
    .sort((a, b) => rank(a.e) - rank(b.e) || a.i - b.i)
    .map(({ e }) => e);
}

export const PAGE_SIZE = 10;

export function pageOf<T>(items: T[], page: number): { items: T[]; page: number; pages: number } {
  const pages = Math.max(1, Math.ceil(items.length / PAGE_SIZE));
  const p = Math.min(Math.max(1, page), pages);
  return { items: items.slice((p - 1) * PAGE_SIZE, p * PAGE_SIZE), page: p, pages };
}

export type ConnectMode = 'oauth' | 'key' | 'none';

export function connectMode(entry: CatalogueEntry): ConnectMode {
  if (entry.authMechanism !== 'api_key') return 'oauth';
  return (entry.connectForm?.fields?.length ?? 0) > 0 ? 'key' : 'none';
}

const KNOWN_SECTIONS = ['about', 'accounts', 'credential', 'capabilities'] as const;
export type Section = (typeof KNOWN_SECTIONS)[number];

export function detailSections(entry: CatalogueEntry): Section[] {
  const given = entry.sections;
  if (!Array.isArray(given)) return ['about', 'accounts', 'capabilities'];
  return given.filter((s): s is Section => (KNOWN_SECTIONS as readonly string[]).includes(s));
}

/** Only https links leave the page for the system browser. */
export function httpsUrl(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  try {
    const u = new URL(text);
    return u.protocol === 'https:' ? u.href : null;
  } catch {
    return null;
  }
}

/** The field's error, or null: required, then its pattern when that compiles. */
export function checkKeyField(field: ConnectField, value: string): string | null {
  const label = field.label ?? field.name;
  if (value.trim() === '') return `Enter your ${label}.`;
  if (field.pattern) {
    let re: RegExp | null;
    try {
      re = new RegExp(`^(?:${field.pattern})$`, 'u');
    } catch {
      re = null;
    }
    if (re && !re.test(value.trim())) return `That doesn't look like a valid ${label}.`;
  }
  return null;
}

/** A handle from a connection's name: lower case, other runs as "-", trimmed of hyphens, at most 40 characters. */
export function handleFromName(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 40)
    .replace(/-+$/g, '');
}

export interface CapabilityCounts {
  tools: number;
  resources: number;
  prompts: number;
}

function plural(n: number, one: string): string {
  return `${n} ${n === 1 ? one : `${one}s`}`;
}

function joinAnd(parts: string[]): string {
  if (parts.length <= 1) return parts.join('');
  return `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`;
}

export function capabilitySummary(c: CapabilityCounts): string {
  return joinAnd([plural(c.tools, 'tool'), plural(c.resources, 'resource'), plural(c.prompts, 'prompt')]);
}

export interface RefreshAnswer {
  before?: Partial<CapabilityCounts>;
  after?: Partial<CapabilityCounts>;
  added?: Partial<CapabilityCounts>;
  removed?: Partial<CapabilityCounts>;
  unreadable?: Array<'tools' | 'resources' | 'prompts'>;
}

const counts = (c: Partial<CapabilityCounts> | undefined): CapabilityCounts => ({ tools: c?.tools ?? 0, resources: c?.resources ?? 0, prompts: c?.prompts ?? 0 });

/** The toast after "Refresh capabilities". */
export function refreshSummary(answer: RefreshAnswer): string {
  const after = counts(answer.after);
  const added = counts(answer.added);
  const removed = counts(answer.removed);
  const kinds = ['tools', 'resources', 'prompts'] as const;
  const one = { tools: 'tool', resources: 'resource', prompts: 'prompt' } as const;
  const changes: string[] = [];
  for (const k of kinds) if (added[k] > 0) changes.push(`${plural(added[k], one[k])} added`);
  for (const k of kinds) if (removed[k] > 0) changes.push(`${plural(removed[k], one[k])} removed`);
  const total = after.tools + after.resources + after.prompts;
  let text: string;
  if (total === 0 && changes.length === 0) text = 'Refreshed — this connection exposes no tools, resources or prompts.';
  else if (answer.before === undefined) text = `Refreshed — ${capabilitySummary(after)}.`;
  else if (changes.length === 0) text = `Refreshed — nothing added or removed. ${capabilitySummary(after)}.`;
  else text = `Refreshed — ${joinAnd(changes)}. Now ${capabilitySummary(after)}.`;
  const unread = (answer.unreadable ?? []).filter((k) => (kinds as readonly string[]).includes(k));
  if (unread.length > 0) text += ` Couldn’t read ${joinAnd(unread)} this time, so those are unchanged.`;
  return text;
}

const WATCHED: Record<string, string> = {
  'google-workspace': 'mail',
  'microsoft-outlook': 'mail',
  granola: 'meetings',
  fireflies: 'meetings',
  linear: 'issues',
  'atlassian-rovo': 'work items',
  github: 'code activity',
  slack: 'messages',
  notion: 'docs',
  trello: 'boards',
  'microsoft-onedrive': 'files',
  cloudflare: 'infrastructure',
  hubspot: 'CRM',
  mercury: 'transactions',
  neon: 'query performance',
};

export const watchedThing = (slug: string): string => WATCHED[slug] ?? 'activity';

const AUTONOMY_ORDER = ['autonomous', 'execute', 'advise', 'observe'];

/** Agents offered to watch, most autonomous first. */
export function watchCandidates<T extends { autonomyLevel?: string | null; trust?: string | null }>(agents: T[]): T[] {
  const rank = (a: T) => {
    const i = AUTONOMY_ORDER.indexOf(a.autonomyLevel ?? a.trust ?? '');
    return i < 0 ? AUTONOMY_ORDER.length : i;
  };
  return agents.map((a, i) => ({ a, i })).sort((x, y) => rank(x.a) - rank(y.a) || x.i - y.i).map(({ a }) => a);
}
