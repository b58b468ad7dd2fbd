// Field rules of the settings and organisation forms. Where two screens
// disagree on a field, each screen's own rule is kept under its own name.

/** Profile username: 2-30 of A-Z, a-z, 0-9, "_" and "-", after trimming. */
export function isValidUsername(text: string): boolean {
  return /^[A-Za-z0-9_-]{2,30}$/.test(text.trim());
}

/** Member username as an admin sets it: up to 30 letters, digits, ".", "-", "_", starting and ending alphanumeric. */
export function isValidMemberUsername(text: string): boolean {
  return /^[A-Za-z0-9](?:[A-Za-z0-9._-]{0,28}[A-Za-z0-9])?$/.test(text.trim());
}

export function isValidEmail(text: string): boolean {
  const s = text.trim();
  if (s.length === 0 || s.length > 254 || /\s/.test(s)) return false;
  const at = s.indexOf('@');
  if (at <= 0 || at !== s.lastIndexOf('@')) return false;
  const domain = s.slice(at + 1);
  const dot = domain.indexOf('.');
  return dot > 0 && dot < domain.length - 1;
}

/** Organisation and team slugs: 2-48 of a-z, 0-9 and "-", starting and ending with a letter or digit. */
export function isValidSlug(text: string): boolean {
  return /^[a-z0-9](?:[a-z0-9-]{0,46}[a-z0-9])$/.test(text.trim());
}

/** Agent handle: 1-30 letters, digits, "_", "." and "-", starting and ending with a letter or digit. */
export function isValidAgentHandle(text: string): boolean {
  return /^[A-Za-z0-9](?:[A-Za-z0-9_.-]{0,28}[A-Za-z0-9])?$/.test(text);
}

/** A money amount typed in a form: finite, 0 to 99,999,999.99, at most two decimals. */
export function isValidAmount(text: string): boolean {
  const s = text.trim();
  if (!/^\d+(?:\.\d{1,2})?$/.test(s)) return false;
  const n = Number(s);
  return Number.isFinite(n) && n >= 0 && n <= 99_999_999.99;
}

export const MICROS_PER_USD = 1_000_000;

export type AmountCheck = { ok: true; micros: number } | { ok: false; message: string };

function dollars(text: string): number | null {
  const s = text.trim();
  if (!/^\d+(?:\.\d+)?$|^\.\d+$/.test(s)) return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

/** A custom top-up in US dollars: rounded to the micro-dollar, at least 20. */
export function checkTopUp(text: string): AmountCheck {
  const n = dollars(text);
  if (n === null || n < 20 || n > 99_999_999.99) return { ok: false, message: 'Enter an amount of $20 or more.' };
  return { ok: true, micros: Math.round(n * MICROS_PER_USD) };
}

/** The automatic-reload amount: at least 10 US dollars. */
export function checkReloadAmount(text: string): AmountCheck {
  const n = dollars(text);
  if (n === null || n < 10 || n > 99_999_999.99) return { ok: false, message: 'Enter an amount of $10 or more.' };
  return { ok: true, micros: Math.round(n * MICROS_PER_USD) };
}

/** The automatic-reload threshold: 0 or more US dollars. */
export function checkReloadThreshold(text: string): AmountCheck {
  const n = dollars(text);
  if (n === null || n > 99_999_999.99) return { ok: false, message: 'Enter a threshold of $0 or more.' };
  return { ok: true, micros: Math.round(n * MICROS_PER_USD) };
}

/** An invite link's "Max uses": a positive whole number, or empty for unlimited (null). */
export function checkMaxUses(text: string): { ok: true; value: number | null } | { ok: false; message: string } {
  const s = text.trim();
  if (s === '') return { ok: true, value: null };
  if (!/^\d+$/.test(s) || Number(s) < 1 || !Number.isSafeInteger(Number(s))) return { ok: false, message: 'Must be a positive number.' };
  return { ok: true, value: Number(s) };
}

/** Profile form errors by field, empty when the form can be saved. */
export function profileErrors(form: { displayName: string; username: string }): { displayName?: string; username?: string } {
  const out: { displayName?: string; username?: string } = {};
  if (form.displayName.trim() === '') out.displayName = 'Enter your full name.';
  if (form.username.trim() !== '' && !isValidUsername(form.username)) out.username = 'Use 2–30 letters, numbers, hyphens, or underscores.';
  return out;
}
