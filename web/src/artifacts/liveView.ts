// The page's side of a live view's conversation with its frame: the token,
// the checks every shell message passes, intent budgets, the state writes a
// view may make, the query answer, the saved results of a view, and the
// texts of its errors and status.

/** A view's token: a random UUID, else 16 random bytes in hex; null when neither can be had. */
export function viewToken(c: (Pick<Crypto, 'getRandomValues'> & { randomUUID?: () => string }) | null = globalThis.crypto ?? null): string | null {
  if (!c) return null;
  if (typeof c.randomUUID === 'function') return c.randomUUID();
  if (typeof c.getRandomValues === 'function') return Array.from(c.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  return null;
}

const IDENT = /^[a-z][a-z0-9_]{0,63}$/;
const FORBIDDEN_KEYS = new Set(['__proto__', 'constructor', 'prototype']);
const PATH_SEGMENT = /^[A-Za-z0-9_.-]{1,64}$/;
// Control and format characters have no place in a result key.
const CONTROL_OR_FORMAT = /[\p{Cc}\p{Cf}]/u;
const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export interface DataRef {
  resultKey: string;
  path: string[];
}

export type ShellMessage =
  | { type: 'ready' }
  | { type: 'rendered' }
  | { type: 'height'; height: number }
  | { type: 'error'; code: string; message: string }
  | { type: 'intent'; method: 'ui/message'; intentId: string; ref?: DataRef }
  | { type: 'intent'; method: 'ui/update-model-context'; selection: DataRef[] }
  | { type: 'state/write'; raw: unknown }
  | { type: 'state/dropped' };

export const VIEW_HEIGHT_CAP = 20_000;

function dataRef(v: unknown): DataRef | null {
  if (!isObj(v)) return null;
  const { resultKey, path } = v;
  if (typeof resultKey !== 'string' || resultKey.length < 1 || resultKey.length > 512 || CONTROL_OR_FORMAT.test(resultKey)) return null;
  if (!Array.isArray(path) || path.length > 6) return null;
  if (!path.every((s) => typeof s === 'string' && PATH_SEGMENT.test(s) && !FORBIDDEN_KEYS.has(s))) return null;
  return { resultKey, path: [...path] as string[] };
}

/** A message of the shell, or null when it is not taken (wrong token, unknown type, malformed). */
export function readShellMessage(data: unknown, token: string): ShellMessage | null {
  if (!isObj(data) || data.token !== token || typeof data.type !== 'string' || !data.type.startsWith('wendral-view:')) return null;
  const type = data.type.slice('wendral-view:'.length);
  switch (type) {
    case 'ready':
    case 'rendered':
    case 'state/dropped':
      return { type };
    case 'height': {
      const h = data.height;
      if (typeof h !== 'number' || !Number.isFinite(h) || h <= 0) return null;
      return { type, height: Math.min(Math.round(h), VIEW_HEIGHT_CAP) };
    }
    case 'error': {
      if (typeof data.code !== 'string' || !/^[a-z][a-z0-9_]{0,63}$/.test(data.code)) return null;
      const message = typeof data.message === 'string' ? data.message.slice(0, 400) : '';
      return { type, code: data.code, message };
    }
    case 'intent': {
      if (data.jsonrpc !== '2.0' || !isObj(data.params)) return null;
      const p = data.params;
      // An intent names what was chosen; it never carries words of its own.
      if ('content' in p || 'text' in p || 'args' in p) return null;
      if (data.method === 'ui/message') {
        if (typeof p.intentId !== 'string' || !IDENT.test(p.intentId)) return null;
        if (p.ref === undefined) return { type, method: 'ui/message', intentId: p.intentId };
        const ref = dataRef(p.ref);
        return ref ? { type, method: 'ui/message', intentId: p.intentId, ref } : null;
      }
      if (data.method === 'ui/update-model-context') {
        if (!Array.isArray(p.selection) || p.selection.length > 4) return null;
        const refs = p.selection.map(dataRef);
        return refs.every((r): r is DataRef => r !== null) ? { type, method: 'ui/update-model-context', selection: refs } : null;
      }
      return null;
    }
    case 'state/write':
      return { type, raw: data };
    default:
      return null;
  }
}

/** Per mounted frame: asks and selections the page takes, by count and spacing. */
export class IntentBudget {
  private asks = 0;
  private selects = 0;
  private lastAsk = -Infinity;
  private lastSelect = -Infinity;

  constructor(private readonly now: () => number = () => performance.now()) {}

  reset(): void {
    this.asks = this.selects = 0;
    this.lastAsk = this.lastSelect = -Infinity;
  }

  /** Whether this intent is within budget; one that is not is dropped. */
  take(method: 'ui/message' | 'ui/update-model-context'): boolean {
    const t = this.now();
    if (method === 'ui/message') {
      if (this.asks >= 20 || t - this.lastAsk < 1_200) return false;
      this.asks++;
      this.lastAsk = t;
      return true;
    }
    if (this.selects >= 200 || t - this.lastSelect < 200) return false;
    this.selects++;
    this.lastSelect = t;
    return true;
  }
}

export type Scope = 'shared' | 'personal' | 'each';
export type StateOp = { op: 'set'; entryKey: string; value: unknown } | { op: 'delete'; entryKey: string };
export interface StateWrite {
  scope: Scope;
  docKey: string;
  ops: StateOp[];
}

const VALUE_BYTE_CAP = 4_096;
const STRING_CAP = 1_024;
export const utf8Length = (s: string) => new TextEncoder().encode(s).length;
const UNPAIRED = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

/** Whether a value may be stored in a view's state. */
export function storableValue(v: unknown, depth = 0): boolean {
  if (depth > 4) return false;
  if (v === null || typeof v === 'boolean') return true;
  if (typeof v === 'number') return Number.isFinite(v);
  if (typeof v === 'string') return v.length <= STRING_CAP && utf8Length(v) <= STRING_CAP && !v.includes('\u0000') && !UNPAIRED.test(v);
  if (Array.isArray(v)) return v.every((x) => storableValue(x, depth + 1));
  if (isObj(v)) {
    const proto = Object.getPrototypeOf(v);
    if (proto !== Object.prototype && proto !== null) return false;
    return Object.keys(v).every((k) => !FORBIDDEN_KEYS.has(k) && storableValue(v[k], depth + 1));
  }
  return false;
}

/** Reads a "state/write" message: the write, or why it is refused, or null when it names no known document. */
export function readStateWrite(raw: unknown, declared: Array<{ scope: Scope; docKey: string }>): { write: StateWrite } | { refused: string; scope: Scope; docKey: string } | null {
  if (!isObj(raw) || raw.jsonrpc !== '2.0' || raw.method !== 'state/write' || !isObj(raw.params)) return null;
  const { scope, docKey, ops } = raw.params;
  if ((scope !== 'shared' && scope !== 'personal' && scope !== 'each') || typeof docKey !== 'string' || !IDENT.test(docKey)) return null;
  if (!declared.some((d) => d.scope === scope && d.docKey === docKey)) return null;
  const refused = { refused: 'the message was refused', scope, docKey } as const;
  if (!Array.isArray(ops) || ops.length < 1 || ops.length > 20) return refused;
  const out: StateOp[] = [];
  for (const op of ops) {
    if (!isObj(op) || typeof op.entryKey !== 'string' || op.entryKey.length < 1 || op.entryKey.length > 128) return refused;
    if (op.op === 'delete') out.push({ op: 'delete', entryKey: op.entryKey });
    else if (op.op === 'set' && 'value' in op && storableValue(op.value) && utf8Length(JSON.stringify(op.value)) <= VALUE_BYTE_CAP) out.push({ op: 'set', entryKey: op.entryKey, value: op.value });
    else return refused;
    if (scope === 'each' && op.entryKey !== 'me') return { refused: 'an each document takes only your own entry', scope, docKey };
  }
  return { write: { scope, docKey, ops: out } };
}

export interface PageInfo {
  complete?: boolean;
  returned?: number;
  total?: number;
  truncated?: boolean;
  reason?: string;
}
export interface ViewResult {
  key: string;
  ok: boolean;
  data?: unknown;
  error?: string;
  candidates?: string[];
  pageInfo?: PageInfo;
}

/** The results of a view-query answer; anything but the expected body throws. */
export function parseViewQuery(body: unknown): ViewResult[] {
  const fail = (reason: string): never => {
    throw new Error(`views/query returned an unexpected body: ${reason}`);
  };
  if (!isObj(body)) return fail('not an object');
  if (body.ok !== true) return fail('ok is not true');
  if (!Array.isArray(body.results)) return fail('results is not a list');
  return body.results.map((r, i) => {
    if (!isObj(r)) return fail(`result ${i} is not an object`);
    if (typeof r.key !== 'string' || r.key === '') return fail(`result ${i} has no key`);
    if (typeof r.ok !== 'boolean') return fail(`result ${i} has no ok`);
    if (r.error !== undefined && typeof r.error !== 'string') return fail(`result ${i} has an error that is not text`);
    if (r.candidates !== undefined && !(Array.isArray(r.candidates) && r.candidates.every((c) => typeof c === 'string'))) return fail(`result ${i} has candidates that are not text`);
    const out: ViewResult = { key: r.key, ok: r.ok };
    if ('data' in r) out.data = r.data;
    if (typeof r.error === 'string') out.error = r.error;
    if (Array.isArray(r.candidates)) out.candidates = r.candidates as string[];
    if (isObj(r.pageInfo)) out.pageInfo = r.pageInfo as PageInfo;
    return out;
  });
}

const PARTIAL_REASONS = new Set(['provider_page', 'requested_limit', 'rate_limit', 'byte_limit', 'time_budget', 'permission_scope', 'provider_cap']);

/** Whether a result is only part of what its read asked for. */
export function isPartial(r: ViewResult): boolean {
  const p = r.pageInfo;
  if (!p) return false;
  if (p.truncated) return true;
  if (typeof p.returned === 'number' && typeof p.total === 'number' && p.returned < p.total) return true;
  return typeof p.reason === 'string' && PARTIAL_REASONS.has(p.reason);
}

export const FRAME_ERROR_TEXT: Record<string, string> = {
  compile_failed: 'This view\'s code didn\'t compile.',
  no_component: 'This view defined no component to render.',
  render_failed: 'This view threw while rendering.',
  query_failed: 'A read this view declared was refused.',
};

const NOT_RETRYABLE = new Set(['view_source_missing', 'view_source_too_large', 'view_spec_too_large']);

/** What a failed view query says, and whether "Refresh" may try it again. */
export function queryErrorText(code: string | null, inChannel: boolean): { detail: string; retryable: boolean } {
  if (code === 'view_unsupported_container') {
    return { detail: inChannel ? 'This view can\'t load data here. If it was saved to your Artifacts, open it from there.' : 'Live views can\'t load data in this conversation.', retryable: false };
  }
  if (code === 'NOT_FOUND') return { detail: 'This view is no longer available.', retryable: false };
  if (code !== null && NOT_RETRYABLE.has(code)) return { detail: 'Couldn\'t load this view\'s data.', retryable: false };
  return { detail: 'Couldn\'t load this view\'s data.', retryable: true };
}

/** The composer text "Fix this" seeds after a frame error. */
export function fixThisText(code: string, message: string, at?: { line?: number; column?: number }): string {
  let text = `The live view above failed to run (${code}). Please fix the view and re-emit the artifact.`;
  if (message) text += `\n\n${message}`;
  if (at?.line && at.column) text += `\nThe problem starts at line ${at.line}, column ${at.column} of the view source.`;
  return text;
}
