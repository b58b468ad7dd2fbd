// Page-made identifiers: a prefix, "_" and a random version-4 UUID.
export type IdPrefix = 'conv' | 'msg' | 'txt' | 'rsn' | 'trn' | 'queued';

export function newId(prefix: IdPrefix): string {
  return `${prefix}_${crypto.randomUUID()}`;
}
