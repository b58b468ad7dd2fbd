// Court decisions of the legal-research integration, read a page ("sayfa")
// at a time from the cloud, and the states the decision view tells apart.
import { api, apiPath, withQuery } from '../gateway/api';
import { ApiServerError } from '../gateway/errors';

export interface DecisionPage {
  source: string;
  court: string;
  esasNo: string | null;
  kararNo: string | null;
  basvuruNo: string | null;
  date: string | null;
  label: string;
  viewerUrl: string | null;
  officialUrl: string | null;
  text: string;
}

export const MALFORMED = 'legal decision page: malformed body';

const text = (v: unknown) => typeof v === 'string';
const optional = (v: unknown) => v === null || v === undefined || typeof v === 'string';

/** The decision page of an answer, or the malformed-body failure. */
export function readDecisionPage(body: unknown): DecisionPage {
  const b = body as Record<string, unknown> | null;
  if (typeof b !== 'object' || b === null || Array.isArray(b) || !text(b.text) || !text(b.court) || !optional(b.source) || !optional(b.label)
    || !['esasNo', 'kararNo', 'basvuruNo', 'date', 'viewerUrl', 'officialUrl'].every((k) => optional(b[k]))) {
    throw new Error(MALFORMED);
  }
  const s = (k: string) => (typeof b[k] === 'string' && (b[k] as string).trim() !== '' ? (b[k] as string) : null);
  return {
    source: s('source') ?? '', court: b.court as string, esasNo: s('esasNo'), kararNo: s('kararNo'), basvuruNo: s('basvuruNo'), date: s('date'),
    label: s('label') ?? (b.court as string), viewerUrl: s('viewerUrl'), officialUrl: s('officialUrl'), text: b.text as string,
  };
}

/** A page number the call takes: a whole number of at least 1. */
export const pageNumber = (n: number) => Math.max(1, Math.floor(Number.isFinite(n) ? n : 1));

export async function fetchDecisionPage(id: string, page: number): Promise<DecisionPage> {
  return readDecisionPage(await api.api.get(withQuery(apiPath('legal', 'decisions', id), { sayfa: String(pageNumber(page)) })));
}

/** The numbers of a decision as they are cited: "E. …", "K. …", "B. …", joined by ", ". */
export function citedNumbers(d: Pick<DecisionPage, 'esasNo' | 'kararNo' | 'basvuruNo'>): string {
  return [d.esasNo && `E. ${d.esasNo}`, d.kararNo && `K. ${d.kararNo}`, d.basvuruNo && `B. ${d.basvuruNo}`].filter(Boolean).join(', ');
}

export type DecisionFailure = 'not-found' | 'unavailable' | 'error';

export function decisionFailure(e: unknown): DecisionFailure {
  if (e instanceof ApiServerError) {
    if (e.status === 404) return 'not-found';
    if (e.status === 502 || e.status === 503 || e.status === 504) return 'unavailable';
  }
  return 'error';
}
