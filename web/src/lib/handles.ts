// One validator for handles, slugs and names whose rule differs by screen:
// each screen passes its own rule (length, characters, ends) and its text.
export interface HandleRule {
  min: number;
  max: number;
  /** A single character class body, e.g. "a-z0-9-". */
  chars: RegExp;
  /** Characters allowed at the ends; all of `chars` when absent. */
  ends?: RegExp;
  message: string;
}

export function checkHandle(value: string, rule: HandleRule): string | null {
  const chars = [...value];
  if (chars.length < rule.min || chars.length > rule.max) return rule.message;
  if (!chars.every((c) => rule.chars.test(c))) return rule.message;
  const ends = rule.ends ?? rule.chars;
  if (!ends.test(chars[0]) || !ends.test(chars[chars.length - 1])) return rule.message;
  return null;
}

/** Agent handles and skill slugs on the agent and skill screens. */
export const AGENT_HANDLE_RULE: HandleRule = {
  min: 2,
  max: 48,
  chars: /^[a-z0-9-]$/,
  ends: /^[a-z0-9]$/,
  message: 'Use 2–48 lowercase letters, numbers, and hyphens — no leading or trailing hyphen.',
};

/** A lowercase slug from free text, cut to the rule's length. */
export function slugFrom(text: string, max = 48): string {
  return text
    .normalize('NFKD')
    .replace(/\p{M}+/gu, '')
    .replace(/['’]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+/, '')
    .slice(0, max)
    .replace(/-+$/, '');
}
