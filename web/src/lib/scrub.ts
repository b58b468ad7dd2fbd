// Scrubbing of crash-report texts, as the native reporter does it: every
// URL keeps its scheme and host, and the rest of it becomes "/[redacted]".
export const REDACTED = '/[redacted]';

const isAlpha = (c: string) => /^[A-Za-z]$/.test(c);
const isSchemeChar = (c: string) => /^[A-Za-z0-9+.-]$/.test(c);
const isHostChar = (c: string) => /^[A-Za-z0-9.:-]$/.test(c);
const STOPS = new Set(['\t', '\n', '\v', '\f', '\r', ' ', '"', "'", ')', ',', '>', ']', '\u0085', '\u00a0', '\u1680', '\u2028', '\u2029', '\u202f', '\u205f', '\u3000']);
const isStop = (c: string | undefined) => c !== undefined && (STOPS.has(c) || (c >= '\u2000' && c <= '\u200a'));

function findUrl(s: string, from: number): { sep: number; start: number } | null {
  for (let p = s.indexOf('://', from); p >= 0; p = s.indexOf('://', p + 1)) {
    let b = p;
    while (b > from && isSchemeChar(s[b - 1])) b--;
    while (b < p && !isAlpha(s[b])) b++;
    if (b < p) return { sep: p, start: b };
  }
  return null;
}

export function scrubUrls(text: string): string {
  let out = '';
  let pos = 0;
  while (pos < text.length) {
    const found = findUrl(text, pos);
    if (!found) {
      out += text.slice(pos);
      break;
    }
    let i = found.sep + 3;
    out += text.slice(pos, i);
    let end = i;
    while (end < text.length && text[end] !== '/' && text[end] !== '?' && text[end] !== '#' && !isStop(text[end])) end++;
    const at = text.slice(i, end).lastIndexOf('@');
    if (at >= 0) i += at + 1;
    let hostEnd = i;
    while (hostEnd < text.length && isHostChar(text[hostEnd])) hostEnd++;
    out += text.slice(i, hostEnd);
    if (text.startsWith(REDACTED, hostEnd)) {
      const after = hostEnd + REDACTED.length;
      if (after === text.length || isStop(text[after])) {
        out += REDACTED;
        pos = after;
        continue;
      }
    }
    let skip = hostEnd;
    while (skip < text.length && !isStop(text[skip])) skip++;
    if (skip > hostEnd) out += REDACTED;
    pos = skip;
  }
  return out;
}

interface ReportEvent {
  message?: unknown;
  culprit?: unknown;
  transaction?: unknown;
  logentry?: { message?: unknown };
  exception?: { values?: Array<{ value?: unknown }> };
}

/** Scrubs the texts of a report event in place, the members the native reporter scrubs. */
export function scrubEvent<E extends object>(event: E): E {
  const e = event as ReportEvent;
  const s = (v: unknown) => (typeof v === 'string' ? scrubUrls(v) : v);
  if (typeof e.message === 'string') e.message = scrubUrls(e.message);
  else if (typeof e.message === 'object' && e.message !== null) {
    const m = e.message as { formatted?: unknown };
    m.formatted = s(m.formatted);
  }
  e.culprit = s(e.culprit);
  e.transaction = s(e.transaction);
  if (e.logentry) e.logentry.message = s(e.logentry.message);
  for (const v of e.exception?.values ?? []) v.value = s(v.value);
  for (const k of ['culprit', 'transaction'] as const) if (e[k] === undefined) delete e[k];
  return event;
}
