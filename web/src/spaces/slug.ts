// A space's address: derived from its name, 2 to 48 lowercase letters,
// digits and hyphens, with no hyphen at either end.
export const SLUG_RULE = 'Use 2–48 lowercase letters, numbers, and hyphens — no leading or trailing hyphen.';
const SLUG = /^[a-z0-9](?:[a-z0-9-]{0,46}[a-z0-9])$/;

export const isValidSlug = (slug: string): boolean => SLUG.test(slug);

/** The address a name suggests: accents dropped, runs of anything else as one hyphen, cut to 48. */
export function slugFromName(name: string): string {
  const base = name.normalize('NFKD').replace(/[\u0300-\u036f]/g, '').toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  return base.slice(0, 48).replace(/-+$/, '');
}
