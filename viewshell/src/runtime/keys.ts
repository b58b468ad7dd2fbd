// Canonical JSON and the result and query keys through which a read finds its result.

/** JSON with object keys sorted by code unit; the page computes the same text. */
export function canonicalJson(value: unknown): string {
  if (value === null || typeof value === 'boolean' || typeof value === 'number' || typeof value === 'string') {
    return JSON.stringify(value);
  }
  if (Array.isArray(value)) return '[' + value.map(canonicalJson).join(',') + ']';
  if (typeof value === 'object') {
    const o = value as Record<string, unknown>;
    const keys = Object.keys(o).sort();
    return '{' + keys.map((k) => JSON.stringify(k) + ':' + canonicalJson(o[k])).join(',') + '}';
  }
  // Arguments are checked before they get here; anything else has no JSON form.
  return 'null';
}

export interface ReadPath {
  integration: string;
  account: string | null;
  segments: readonly string[];
}

export function resultKey(p: ReadPath, args: unknown): string {
  const account = p.account !== null ? '(' + p.account + ')' : '';
  return p.integration + account + '::' + p.segments.join('.') + '::' + canonicalJson(args);
}

export type QueryKey = readonly [string, string, string, string, string];
export type PathKey = readonly [string, string, string, string];

export function queryKey(p: ReadPath, args: unknown): QueryKey {
  return ['wendral-view', p.integration, p.account ?? '', p.segments.join('.'), canonicalJson(args)];
}

export function pathKey(p: ReadPath): PathKey {
  return ['wendral-view', p.integration, p.account ?? '', p.segments.join('.')];
}
