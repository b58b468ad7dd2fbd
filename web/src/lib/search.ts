// Search-parameter cleaning per route: unknown keys and values of the wrong
// type are dropped silently, never an error.
type Raw = Record<string, unknown>;

const text = (v: unknown) => (typeof v === 'string' ? v : undefined);
const nonEmpty = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);
const flag = (v: unknown) => (v === true || v === '1' || v === 1 ? true : undefined);
const member = <T extends string>(allowed: readonly T[]) => (v: unknown) =>
  typeof v === 'string' && (allowed as readonly string[]).includes(v) ? (v as T) : undefined;

function pick<T extends object>(raw: Raw, cleaners: { [K in keyof T]: (v: unknown) => T[K] | undefined }): T {
  const out: Raw = {};
  for (const key of Object.keys(cleaners) as Array<keyof T & string>) {
    const value = cleaners[key](raw[key]);
    if (value !== undefined) out[key] = value;
  }
  return out as T;
}

export interface SignInSearch { email?: string; verified?: true }
export const cleanSignInSearch = (raw: Raw) => pick<SignInSearch>(raw, { email: text, verified: flag });

export interface CheckEmailSearch { email: string }
export const cleanCheckEmailSearch = (raw: Raw): CheckEmailSearch => ({ email: text(raw.email) ?? '' });

export interface IntegrationsSearch { app?: string; connectionId?: string; category?: string }
export const cleanIntegrationsSearch = (raw: Raw) => pick<IntegrationsSearch>(raw, { app: text, connectionId: text, category: text });

export interface MemorySearch {
  scope?: 'personal' | 'space' | 'org';
  spaceId?: string;
  spaceName?: string;
  panel?: 'corrections' | 'connections' | 'patterns' | 'facts';
}
export const cleanMemorySearch = (raw: Raw) =>
  pick<MemorySearch>(raw, {
    scope: member(['personal', 'space', 'org'] as const),
    spaceId: text,
    spaceName: text,
    panel: member(['corrections', 'connections', 'patterns', 'facts'] as const),
  });

export interface VersionsSearch { versions?: true }
export const cleanVersionsSearch = (raw: Raw) => pick<VersionsSearch>(raw, { versions: flag });

export interface NewChatSearch { ask?: string }
export const cleanNewChatSearch = (raw: Raw): NewChatSearch => {
  const ask = typeof raw.ask === 'string' ? raw.ask.trim() : '';
  return ask === '' ? {} : { ask };
};

export interface ConversationSearch { message?: string }
export const cleanConversationSearch = (raw: Raw) => pick<ConversationSearch>(raw, { message: nonEmpty });

export interface ChannelSearch { view?: 'threads' | 'tasks'; job?: string }
export const cleanChannelSearch = (raw: Raw) => pick<ChannelSearch>(raw, { view: member(['threads', 'tasks'] as const), job: nonEmpty });

export interface RunSearch { job?: string }
export const cleanRunSearch = (raw: Raw) => pick<RunSearch>(raw, { job: nonEmpty });

export interface TaskSearch { from?: 'tasks' }
export const cleanTaskSearch = (raw: Raw) => pick<TaskSearch>(raw, { from: member(['tasks'] as const) });
