// Search-parameter cleaning per route: unknown keys and values of the wrong
// type are dropped silently, never an error. Also the router's reading and
// writing of the search text itself.
type Raw = Record<string, unknown>;

// The router's stock reader turns every value that looks like a number or
// JSON into that value, so "?job=12345" reached the cleaners as a number
// (and was dropped) and "?job=1.50" or a 19-digit id lost its digits. Here a
// value stays the text of the address, except the forms the writer below
// produces for what is not plain text: JSON quoted text, arrays and objects,
// and the words true and false.
const READ_AS_JSON = /^(?:["[{]|true$|false$)/;

function readValue(text: string): unknown {
  if (!READ_AS_JSON.test(text)) return text;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export function parseSearch(searchText: string): Raw {
  const out: Raw = {};
  for (const [key, text] of new URLSearchParams(searchText.startsWith('?') ? searchText.slice(1) : searchText)) {
    const value = readValue(text);
    // A repeated key is a list, which no text parameter accepts.
    if (Object.hasOwn(out, key)) out[key] = ([] as unknown[]).concat(out[key], [value]);
    else out[key] = value;
  }
  return out;
}

function writeValue(value: unknown): string {
  if (typeof value === 'string') return READ_AS_JSON.test(value) ? JSON.stringify(value) : value;
  if (value !== null && typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

export function stringifySearch(search: Raw): string {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(search)) if (value !== undefined) params.set(key, writeValue(value));
  const text = params.toString();
  return text === '' ? '' : `?${text}`;
}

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
