// The sources an answer cites, read from the citations its final frame (or
// stored entry) carries. The cloud's list is outside data: each entry is
// checked and reduced to one of four kinds before anything shows or opens it;
// entries that fit none are left out.

export type Citation =
  | { kind: 'decision'; id: string; label: string; page?: number }
  | { kind: 'statute'; label: string; url: string | null }
  | { kind: 'file'; fileId: string; label: string; mimeType?: string; page?: number; pageTo?: number; quote?: string }
  | { kind: 'link'; label: string; url: string };

export type CitationKind = Citation['kind'];

/** The chip label of each kind. */
export const KIND_LABEL: Record<CitationKind, string> = { decision: 'Decision', statute: 'Statute', file: 'File', link: 'Link' };

/** How many chips the answer shows before "+{count}". */
export const SHOWN_CHIPS = 3;
export const CITATION_CAP = 50;

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown, max = 200): string | null => {
  if (typeof v !== 'string') return null;
  // Control and format characters never reach a label.
  const t = v.replace(/[\p{Cc}\p{Cf}]+/gu, ' ').replace(/\s+/g, ' ').trim();
  return t === '' ? null : t.length > max ? `${t.slice(0, max - 1)}…` : t;
};
const pageOf = (v: unknown): number | undefined => (typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= 100_000 ? v : undefined);
// Only web links leave the page; anything else (javascript:, file:, a
// relative path) is not a link a source may carry.
const webUrl = (v: unknown): string | null => {
  if (typeof v !== 'string') return null;
  try {
    const u = new URL(v.trim());
    return u.protocol === 'https:' || u.protocol === 'http:' ? u.href : null;
  } catch {
    return null;
  }
};
const ID = /^[A-Za-z0-9][A-Za-z0-9_.:-]{0,127}$/;
const FILE_ID = /^(att|fil|file)_[A-Za-z0-9_-]{1,64}$/;

function decisionLabel(c: Record<string, unknown>): string | null {
  const numbers = [text(c.esasNo, 40) && `E. ${text(c.esasNo, 40)}`, text(c.kararNo, 40) && `K. ${text(c.kararNo, 40)}`].filter(Boolean).join(', ');
  const court = text(c.court, 120);
  return text(c.label) ?? text(c.title) ?? (court && numbers ? `${court} ${numbers}` : court ?? (numbers || null));
}

function one(c: unknown): Citation | null {
  if (!isObj(c)) return null;
  const kind = typeof c.kind === 'string' ? c.kind : typeof c.type === 'string' ? c.type : '';
  switch (kind) {
    case 'decision': {
      const id = typeof c.id === 'string' && ID.test(c.id) ? c.id : typeof c.decisionId === 'string' && ID.test(c.decisionId) ? c.decisionId : null;
      const label = decisionLabel(c);
      if (!id || !label) return null;
      const page = pageOf(c.page ?? c.sayfa);
      return { kind, id, label, ...(page ? { page } : {}) };
    }
    case 'statute': {
      const label = text(c.label) ?? text(c.title);
      return label ? { kind, label, url: webUrl(c.url) } : null;
    }
    case 'file': {
      const fileId = typeof c.fileId === 'string' && FILE_ID.test(c.fileId) ? c.fileId : null;
      const label = text(c.name, 255) ?? text(c.label, 255);
      if (!fileId || !label) return null;
      const page = pageOf(c.page ?? c.pageFrom);
      const pageTo = page ? pageOf(c.pageTo) : undefined;
      const quote = text(c.quote, 500);
      const mimeType = typeof c.mimeType === 'string' && /^[\w.+-]+\/[\w.+-]+$/.test(c.mimeType) ? c.mimeType : undefined;
      return { kind, fileId, label, ...(mimeType ? { mimeType } : {}), ...(page ? { page } : {}), ...(pageTo && pageTo > page! ? { pageTo } : {}), ...(quote ? { quote } : {}) };
    }
    case 'link': {
      const url = webUrl(c.url);
      if (!url) return null;
      return { kind, url, label: text(c.title) ?? text(c.label) ?? new URL(url).host };
    }
    default:
      return null;
  }
}

const identity = (c: Citation) =>
  c.kind === 'decision' ? `d:${c.id}:${c.page ?? ''}` : c.kind === 'file' ? `f:${c.fileId}:${c.page ?? ''}:${c.pageTo ?? ''}` : c.kind === 'link' ? `l:${c.url}` : `s:${c.label}`;

/** The sources of a message: its citations that fit a kind, each once, in their order. */
export function readCitations(raw: unknown): Citation[] {
  if (!Array.isArray(raw)) return [];
  const out: Citation[] = [];
  const seen = new Set<string>();
  for (const c of raw) {
    const read = one(c);
    if (!read || seen.has(identity(read))) continue;
    seen.add(identity(read));
    out.push(read);
    if (out.length === CITATION_CAP) break;
  }
  return out;
}

/** "p. {page}" or "pp. {from}–{to}" for a cited page, else null. */
export function pageText(c: Citation): string | null {
  if (c.kind !== 'decision' && c.kind !== 'file') return null;
  if (!c.page) return null;
  return c.kind === 'file' && c.pageTo ? `pp. ${c.page}–${c.pageTo}` : `p. ${c.page}`;
}

/** The button title of the footer's sources button. */
export const sourcesTitle = (count: number) => `Show ${count} sources for this reply`;

/** A run of an answer's text: plain text, or a citation marker naming sources by their number (from 1). */
export type TextRun = { text: string } | { marker: string; refs: number[] };

// "[1]", "[2, 3]" or "[1][4]": the numbers of the message's sources.
const MARKER = /\[\d{1,3}(?:\s*,\s*\d{1,3})*\](?:\[\d{1,3}(?:\s*,\s*\d{1,3})*\])*/g;

/**
 * The runs of a text with its citation markers picked out. A marker is read
 * only when every number in it names one of the `count` sources; anything
 * else (an index like "a[0]", a number past the list) stays text.
 */
export function splitCitationMarkers(text: string, count: number): TextRun[] {
  const runs: TextRun[] = [];
  let at = 0;
  if (count > 0) {
    for (const m of text.matchAll(MARKER)) {
      const refs = [...new Set(m[0].match(/\d+/g)!.map(Number))];
      // Glued to a word ("a[1]") it is an index, not a citation.
      const before = m.index > 0 ? text[m.index - 1] : '';
      if (/[\p{L}\p{N}_\])]/u.test(before) || refs.some((n) => n < 1 || n > count)) continue;
      if (m.index > at) runs.push({ text: text.slice(at, m.index) });
      runs.push({ marker: m[0], refs });
      at = m.index + m[0].length;
    }
  }
  if (at < text.length || runs.length === 0) runs.push({ text: text.slice(at) });
  return runs;
}

/** What an inline citation shows: its first source, "+{count}" more, the page, and "Source: {sources}" as its name. */
export function inlineCitation(cited: Citation[]): { label: string; more: string | null; page: string | null; title: string } {
  const named = cited.map((c) => {
    const page = pageText(c);
    return page ? `${c.label}, ${page}` : c.label;
  });
  return {
    label: cited[0].label,
    more: cited.length > 1 ? `+${cited.length - 1}` : null,
    page: pageText(cited[0]),
    title: `Source: ${named.join('; ')}`,
  };
}
