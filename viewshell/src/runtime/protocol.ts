// The "wendral-view:" message envelope: types and the strict checks every page message passes.

export const THEMES = ['dark', 'dark-neutral', 'dark-pure', 'light', 'light-neutral', 'light-pure'] as const;
export type ThemeName = (typeof THEMES)[number];
export const DENSITIES = [0.85, 1, 1.18] as const;
export const RADII = [0.2, 1, 1.6] as const;
export const ERROR_CODES = ['no_token', 'compile_failed', 'no_component', 'render_failed', 'query_failed'] as const;
export type ErrorCode = (typeof ERROR_CODES)[number];
export const SCOPES = ['shared', 'personal', 'each'] as const;
export type Scope = (typeof SCOPES)[number];

export interface Appearance {
  density: number;
  radius: number;
}

export interface PageInfo {
  complete: boolean;
  returned: number;
  truncated: boolean;
  resumeSupported: boolean;
  reason?: string;
  total?: number;
}

export interface ViewResult {
  key: string;
  ok: boolean;
  data?: unknown;
  error?: string;
  candidates?: string[];
  pageInfo?: PageInfo;
}

export interface StateDocument {
  scope: Scope;
  docKey: string;
  version: number;
  entries: Record<string, unknown>;
  who?: Record<string, string>;
  refused?: true;
}

export type PageMessage =
  | {
      type: 'wendral-view:render';
      source: string;
      results: ViewResult[];
      theme: ThemeName;
      appearance?: Appearance;
      fill: boolean;
      /** undefined: render at once; null: hold for state; a list: load it first. */
      state?: StateDocument[] | null;
    }
  | { type: 'wendral-view:results'; results: ViewResult[] }
  | { type: 'wendral-view:theme'; theme: ThemeName; appearance?: Appearance }
  | { type: 'wendral-view:state/push'; documents: StateDocument[] }
  | { type: 'wendral-view:state/unavailable' };

type Obj = Record<string, unknown>;

const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const has = (o: Obj, k: string): boolean => Object.prototype.hasOwnProperty.call(o, k) && o[k] !== undefined;
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Thrown inside the checks; the message as a whole is then ignored. */
class Refused extends Error {}
function need(ok: boolean): asserts ok {
  if (!ok) throw new Refused();
}

function theme(v: unknown): ThemeName {
  need(isText(v) && (THEMES as readonly string[]).includes(v));
  return v as ThemeName;
}

/** `undefined` when absent; refuses anything present that is not an exact appearance. */
function appearance(o: Obj): Appearance | undefined {
  if (!has(o, 'appearance')) return undefined;
  const a = o.appearance;
  need(isObject(a));
  const { density, radius } = a;
  need(typeof density === 'number' && (DENSITIES as readonly number[]).includes(density));
  need(typeof radius === 'number' && (RADII as readonly number[]).includes(radius));
  return { density, radius };
}

function pageInfo(v: unknown): PageInfo {
  need(isObject(v));
  need(typeof v.complete === 'boolean' && typeof v.returned === 'number');
  need(typeof v.truncated === 'boolean' && typeof v.resumeSupported === 'boolean');
  const out: PageInfo = {
    complete: v.complete,
    returned: v.returned,
    truncated: v.truncated,
    resumeSupported: v.resumeSupported,
  };
  if (has(v, 'reason')) {
    need(isText(v.reason));
    out.reason = v.reason;
  }
  if (has(v, 'total')) {
    need(isFiniteNumber(v.total));
    out.total = v.total;
  }
  return out;
}

function result(v: unknown): ViewResult {
  need(isObject(v));
  need(isText(v.key) && v.key.length > 0 && typeof v.ok === 'boolean');
  const out: ViewResult = { key: v.key, ok: v.ok };
  if (Object.prototype.hasOwnProperty.call(v, 'data')) out.data = v.data;
  // A stray error or candidate list of the wrong type is dropped, not refused.
  if (isText(v.error)) out.error = v.error;
  if (Array.isArray(v.candidates) && v.candidates.every(isText)) out.candidates = [...v.candidates];
  if (has(v, 'pageInfo')) out.pageInfo = pageInfo(v.pageInfo);
  return out;
}

function results(v: unknown): ViewResult[] {
  need(Array.isArray(v));
  return v.map(result);
}

function stateDocument(v: unknown): StateDocument {
  need(isObject(v));
  need(isText(v.scope) && (SCOPES as readonly string[]).includes(v.scope));
  need(isText(v.docKey) && v.docKey.length > 0);
  need(isFiniteNumber(v.version));
  need(isObject(v.entries));
  const out: StateDocument = { scope: v.scope as Scope, docKey: v.docKey, version: v.version, entries: v.entries };
  if (has(v, 'who')) {
    const who = v.who;
    need(isObject(who) && Object.values(who).every(isText));
    out.who = who as Record<string, string>;
  }
  if (has(v, 'refused')) {
    need(typeof v.refused === 'boolean');
    if (v.refused) out.refused = true;
  }
  return out;
}

function documents(v: unknown): StateDocument[] {
  need(Array.isArray(v));
  return v.map(stateDocument);
}

/**
 * Reads one page message for the frame holding `token`. Answers null for
 * anything that is not a well-formed page message carrying that token.
 */
export function parsePageMessage(data: unknown, token: string): PageMessage | null {
  if (!isObject(data) || !isText(data.type) || data.token !== token) return null;
  try {
    switch (data.type) {
      case 'wendral-view:render': {
        need(isText(data.source) && typeof data.fill === 'boolean');
        const msg: PageMessage = {
          type: data.type,
          source: data.source,
          results: results(data.results),
          theme: theme(data.theme),
          fill: data.fill,
        };
        const a = appearance(data);
        if (a) msg.appearance = a;
        if (Object.prototype.hasOwnProperty.call(data, 'state') && data.state !== undefined) {
          msg.state = data.state === null ? null : documents(data.state);
        }
        return msg;
      }
      case 'wendral-view:results':
        return { type: data.type, results: results(data.results) };
      case 'wendral-view:theme': {
        const msg: PageMessage = { type: data.type, theme: theme(data.theme) };
        const a = appearance(data);
        if (a) msg.appearance = a;
        return msg;
      }
      case 'wendral-view:state/push':
        return { type: data.type, documents: documents(data.documents) };
      case 'wendral-view:state/unavailable':
        return { type: data.type };
      default:
        return null;
    }
  } catch (e) {
    if (e instanceof Refused) return null;
    throw e;
  }
}
