// What the assistant and the agents can do: the cloud's list, with the
// list this build knows shown until (or when) it cannot be read.
import { api } from '../gateway/api';

export const CAPABILITY_CATEGORIES = ['memory', 'orchestration', 'messaging', 'email', 'code', 'discovery', 'workspace', 'integrations', 'interface'] as const;
export type CapabilityCategory = (typeof CAPABILITY_CATEGORIES)[number];

export interface Capability {
  id: string;
  category: CapabilityCategory;
  name: string;
  description: string;
  assistant: boolean;
  agents: boolean;
}

export const CAPABILITIES_KEY = ['system', 'capabilities'] as const;
export const CAPABILITIES_FRESH_MS = 1_800_000;

const c = (id: string, category: CapabilityCategory, name: string, description: string, assistant: boolean, agents: boolean): Capability =>
  ({ id, category, name, description, assistant, agents });

export const BUILT_IN_CAPABILITIES: Capability[] = [
  c('memory.recall', 'memory', 'Recall what it learned', 'Brings back facts about you and your organization when they help.', true, true),
  c('memory.propose', 'memory', 'Suggest new memories', 'Offers to remember something, and keeps it once you agree.', true, false),
  c('orchestration.delegate', 'orchestration', 'Hand work to an agent', 'Passes a longer task to the agent best placed to carry it.', true, false),
  c('orchestration.schedule', 'orchestration', 'Run on a schedule', 'Repeats a task at the times you set, or when something happens.', false, true),
  c('messaging.reply', 'messaging', 'Post in spaces', 'Writes updates and answers in a space’s conversations.', false, true),
  c('email.draft', 'email', 'Draft emails', 'Writes emails for you to send, or sends them when you allow it.', true, true),
  c('code.run', 'code', 'Run code', 'Works out answers by running code in a sandbox of its own.', true, true),
  c('discovery.search', 'discovery', 'Search the web', 'Looks things up and names its sources.', true, true),
  c('workspace.files', 'workspace', 'Make files', 'Creates documents, sheets and reports you can open and share.', true, true),
  c('integrations.tools', 'integrations', 'Use connected tools', 'Reads and acts through the integrations your organization connected.', true, true),
  c('interface.views', 'interface', 'Build live views', 'Draws small live screens over your data inside a chat or an artifact.', true, false),
];

const isCategory = (v: unknown): v is CapabilityCategory => typeof v === 'string' && (CAPABILITY_CATEGORIES as readonly string[]).includes(v);

/** The cloud's answer as a list: entries without an id, a known category or a name are left out. */
export function readCapabilities(answer: unknown): Capability[] {
  const raw = Array.isArray(answer) ? answer
    : typeof answer === 'object' && answer !== null && Array.isArray((answer as { capabilities?: unknown }).capabilities) ? (answer as { capabilities: unknown[] }).capabilities
      : null;
  if (!raw) throw new Error('unreadable capabilities');
  const out: Capability[] = [];
  for (const item of raw) {
    if (typeof item !== 'object' || item === null) continue;
    const r = item as Record<string, unknown>;
    if (typeof r.id !== 'string' || r.id === '' || !isCategory(r.category) || typeof r.name !== 'string' || r.name.trim() === '') continue;
    out.push(c(r.id, r.category, r.name.trim(), typeof r.description === 'string' ? r.description : '', r.assistant === true, r.agents === true));
  }
  return out;
}

export const fetchCapabilities = async () => readCapabilities(await api.api.get<unknown>('/v2/system/capabilities'));

/** The capabilities by category, in the categories' fixed order; empty categories are left out. */
export function byCategory(list: Capability[]): Array<{ category: CapabilityCategory; items: Capability[] }> {
  return CAPABILITY_CATEGORIES.map((category) => ({ category, items: list.filter((x) => x.category === category) })).filter((g) => g.items.length > 0);
}
