// The organisation's agents: listing, one agent, creation, autonomy,
// attached skills, and the value sets of their settings.
import { api, apiPath, withQuery, type Page } from '../gateway/api';
import { session } from '../session/session';

export type Autonomy = 'observe' | 'advise' | 'execute' | 'autonomous';

export const AUTONOMY_LEVELS: Array<{ value: Autonomy; label: string; text: string }> = [
  { value: 'observe', label: 'Observe', text: 'Watches only, never acts.' },
  { value: 'advise', label: 'Advise', text: 'Proposes actions in the inbox, never acts on its own.' },
  { value: 'execute', label: 'Execute', text: 'Does assigned work without asking; dangerous or irreversible actions still ask.' },
  { value: 'autonomous', label: 'Autonomous', text: 'Full autonomy including irreversible actions; can begin work on its own.' },
];

export const CAPABILITY_LABELS: Record<string, string> = {
  mention: 'Mention an agent',
  notify_human: 'Notify a teammate',
  send_direct_message: 'Send direct message',
  send_email: 'Send email',
};
export const capabilityLabel = (key: string) => CAPABILITY_LABELS[key] ?? key;

export type OverrideValue = 'default' | 'auto' | 'notify' | 'gate' | 'block';
export const OVERRIDE_VALUES: Array<{ value: OverrideValue; label: string }> = [
  { value: 'default', label: 'Default' },
  { value: 'auto', label: 'Auto' },
  { value: 'notify', label: 'Notify' },
  { value: 'gate', label: 'Ask first' },
  { value: 'block', label: 'Block' },
];

export const ARCHETYPES = ['none', 'analyst', 'connector', 'driver', 'explorer', 'guardian'] as const;
export const VOICE_TONES = ['professional', 'friendly', 'direct', 'empathetic', 'custom'] as const;
export const PROACTIVITY = ['silent', 'notify', 'suggest', 'act'] as const;
export const VERBOSITY = ['concise', 'balanced', 'detailed'] as const;
export const TECHNICAL_DEPTH = ['simplified', 'standard', 'deep'] as const;
export const FORMALITY = ['casual', 'neutral', 'formal'] as const;

export const archetypeLabel = (v: string) => (v === 'none' ? 'No archetype' : v.charAt(0).toUpperCase() + v.slice(1));

export interface Agent {
  id: string;
  name: string;
  handle: string;
  title?: string | null;
  roleTitle?: string | null;
  pronouns?: string | null;
  bio?: string | null;
  avatarUrl?: string | null;
  autonomyLevel?: Autonomy | null;
  trust?: Autonomy | null;
  instructions?: string | null;
  personality?: Record<string, string | null> | null;
  model?: string | null;
  computeTier?: string | null;
  stats?: { completedRuns?: number; finishedRuns?: number } | null;
  [key: string]: unknown;
}

export const agentsKey = (q = '') => ['agents', 'list', q] as const;
export const agentKey = (id: string) => ['agents', id] as const;

function orgId(): string {
  const id = session.get().activeOrgId;
  if (!id) throw new Error('no active organization');
  return id;
}

export async function fetchAgents(q = ''): Promise<Agent[]> {
  const items: Agent[] = [];
  let cursor: string | null = null;
  for (let i = 0; i < 10; i++) {
    const page: Page<Agent> = await api.api.getList<Agent>(withQuery(apiPath('orgs', orgId(), 'agents'), { limit: 100, cursor, q: q.trim() || undefined }));
    items.push(...page.items);
    if (!page.pagination.hasMore || !page.pagination.nextCursor) break;
    cursor = page.pagination.nextCursor;
  }
  return items;
}

export async function fetchAgent(id: string): Promise<Agent> {
  return (await api.api.get<{ agent: Agent }>(apiPath('agents', id))).agent;
}

export async function patchAgent(id: string, patch: Partial<Agent>): Promise<Agent> {
  return (await api.api.patch<{ agent: Agent }>(apiPath('agents', id), patch)).agent;
}

export interface NewAgent {
  name: string;
  handle: string;
  title?: string;
  purpose?: string;
  autonomyLevel?: Autonomy;
  model?: string | null;
  computeTier?: string | null;
  pronouns?: string;
  bio?: string;
  voice?: string;
  backstory?: string;
}

export async function createAgent(body: NewAgent): Promise<Agent> {
  return (await api.api.post<{ agent: Agent }>(apiPath('orgs', orgId(), 'agents'), body)).agent;
}

export interface AutonomySettings {
  level: Autonomy;
  overrides: Record<string, OverrideValue>;
}

export function fetchAutonomy(id: string): Promise<AutonomySettings> {
  return api.api.get<AutonomySettings>(apiPath('agents', id, 'autonomy'));
}

export function saveAutonomy(id: string, settings: AutonomySettings): Promise<AutonomySettings> {
  return api.api.patch<AutonomySettings>(apiPath('agents', id, 'autonomy'), settings);
}

export interface AttachedSkill {
  skillId: string;
  name?: string;
  version: string;
  enabled: boolean;
  position: number;
}

export async function fetchAgentSkills(id: string): Promise<AttachedSkill[]> {
  const answer = await api.api.get<AttachedSkill[] | { items: AttachedSkill[] }>(apiPath('agents', id, 'skills'));
  return Array.isArray(answer) ? answer : (answer?.items ?? []);
}

/** Attaching appends: enabled, "latest", at the position after the last. */
export function attachRecord(skillId: string, attached: AttachedSkill[]): AttachedSkill {
  return { skillId, version: 'latest', enabled: true, position: attached.length };
}

export function putAgentSkill(agentId: string, record: AttachedSkill): Promise<unknown> {
  const { skillId, version, enabled, position } = record;
  return api.api.put(apiPath('agents', agentId, 'skills', skillId), { skillId, version, enabled, position });
}

export function detachSkill(agentId: string, skillId: string): Promise<void> {
  return api.api.delete(apiPath('agents', agentId, 'skills', skillId));
}

export interface Run {
  id: string;
  trigger?: string | null;
  status?: string | null;
  startedAt?: string | null;
  finishedAt?: string | null;
  durationMs?: number | null;
  costUsd?: number | null;
}

export const TRIGGER_LABELS: Record<string, string> = {
  delegation: 'Delegation',
  event: 'Event',
  manual: 'Manual',
  mention_box: '@Wendral box',
  opportunity: 'Opportunity',
  schedule: 'Schedule',
  signal: 'Signal',
  email: 'Email',
};
export const triggerLabel = (t?: string | null) => (t && TRIGGER_LABELS[t]) || 'Unknown';

export async function fetchRuns(id: string): Promise<Run[]> {
  return (await api.api.getList<Run>(withQuery(apiPath('agents', id, 'runs'), { limit: 50 }))).items;
}
