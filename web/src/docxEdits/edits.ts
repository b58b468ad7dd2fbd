// Suggested edits of a Word file in a conversation: the edits an answer
// refers to, their statuses, the member's pending decisions and how they
// are applied (group by group on the newest version of the file), and the
// save of decisions made inside the Word viewer.
import { ApiServerError } from '../gateway/errors';

/** A document an assistant message suggested edits to. */
export interface DocxEditRef {
  fileId: string;
  name: string;
  version: number | null;
}

export type ServerStatus = 'pending' | 'accepted' | 'rejected' | 'reviewed' | 'not_applied';

export interface SuggestedEdit {
  id: string;
  /** The tracked change in the file that carries this edit, when there is one. */
  revisionId: string | null;
  /** Edits suggested together are decided together. */
  group: string;
  removed: string;
  added: string;
  status: ServerStatus;
  reason: string | null;
  /** The server sent the texts cut short. */
  truncated: boolean;
}

export interface DocxChanges {
  fileId: string;
  name: string;
  version: number | null;
  /** The newest version of the file: decisions are applied to it. */
  baseFileId: string;
  edits: SuggestedEdit[];
}

export type Decision = 'accept' | 'reject';

const STATUSES: ReadonlySet<string> = new Set(['pending', 'accepted', 'rejected', 'reviewed', 'not_applied']);
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const version = (v: unknown) => (typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : null);

/** The edited documents a message carries (a list, or one record); records without a file id are dropped. */
export function docxEditRefs(raw: unknown): DocxEditRef[] {
  const list = Array.isArray(raw) ? raw : raw && typeof raw === 'object' ? [raw] : [];
  const out: DocxEditRef[] = [];
  const seen = new Set<string>();
  for (const r of list) {
    if (!r || typeof r !== 'object') continue;
    const o = r as Record<string, unknown>;
    const fileId = text(o.fileId);
    if (!fileId || seen.has(fileId)) continue;
    seen.add(fileId);
    out.push({ fileId, name: text(o.name) || text(o.filename), version: version(o.version) });
  }
  return out;
}

/** Reads the changes answer; edits of an unknown status or without an id are left out. */
export function parseChanges(raw: unknown, ref: DocxEditRef): DocxChanges {
  const o = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const edits: SuggestedEdit[] = [];
  for (const e of Array.isArray(o.changes) ? o.changes : []) {
    if (!e || typeof e !== 'object') continue;
    const c = e as Record<string, unknown>;
    const id = text(c.id);
    const status = text(c.status) || 'pending';
    if (!id || !STATUSES.has(status)) continue;
    edits.push({
      id,
      revisionId: text(c.revisionId) || null,
      group: text(c.group) || text(c.baseFileId) || '',
      removed: text(c.removed),
      added: text(c.added),
      status: status as ServerStatus,
      reason: text(c.reason) || null,
      truncated: c.truncated === true,
    });
  }
  const fileId = text(o.fileId) || ref.fileId;
  return { fileId, name: text(o.name) || ref.name, version: version(o.version) ?? ref.version, baseFileId: text(o.baseFileId) || fileId, edits };
}

export const documentTitle = (name: string) => `Suggested edits to ${name || 'document.docx'}`;

const REASONS: Record<string, string> = {
  not_found: 'not found',
  ambiguous: 'ambiguous',
  pre_existing_revisions: 'pre-existing revisions',
  too_long: 'too long',
  invalid: 'invalid',
  conflict: 'conflict',
  unsupported: 'unsupported',
  major_deletion: 'major deletion',
  error: 'error',
};

/** Why an edit was not applied, in the member's words ("other" for a reason we do not know). */
export const reasonLabel = (reason: string | null) => REASONS[reason ?? ''] ?? 'other';

/** The status an edit shows: the server's, or the member's pending choice on a pending edit. */
export function statusLabel(edit: SuggestedEdit, decision: Decision | undefined): string {
  switch (edit.status) {
    case 'pending': return decision === 'accept' ? 'Will accept' : decision === 'reject' ? 'Will reject' : 'Pending';
    case 'accepted': return 'Accepted';
    case 'rejected': return 'Rejected';
    case 'reviewed': return 'Reviewed';
    case 'not_applied': return 'Not applied';
  }
}

export const SHOWN_CHARS = 280;

/** A removed or added text as shown: at most `SHOWN_CHARS` characters, whole code points. */
export function shownText(value: string, truncated: boolean): { text: string; shortened: boolean } {
  const points = Array.from(value);
  if (points.length <= SHOWN_CHARS) return { text: value, shortened: truncated };
  return { text: `${points.slice(0, SHOWN_CHARS).join('').trimEnd()}…`, shortened: true };
}

export const applyLabel = (count: number) => (count === 1 ? 'Apply 1 decision' : `Apply ${count} decisions`);
export const applyingLabel = (done: number, total: number) => `Applying ${total} decisions… ${done}/${total}`;

/** A click on Accept or Reject: the same choice twice takes it back. */
export function toggle(decisions: ReadonlyMap<string, Decision>, id: string, decision: Decision): Map<string, Decision> {
  const next = new Map(decisions);
  if (next.get(id) === decision) next.delete(id);
  else next.set(id, decision);
  return next;
}

/** "Accept all" / "Reject all": every pending edit. */
export function decideAll(edits: readonly SuggestedEdit[], decision: Decision): Map<string, Decision> {
  return new Map(edits.filter((e) => e.status === 'pending').map((e) => [e.id, decision]));
}

/** The decisions on pending edits, grouped as they were suggested, groups in the order of their first edit. */
export function decisionGroups(edits: readonly SuggestedEdit[], decisions: ReadonlyMap<string, Decision>): Array<Array<{ changeId: string; decision: Decision }>> {
  const groups = new Map<string, Array<{ changeId: string; decision: Decision }>>();
  for (const e of edits) {
    const d = decisions.get(e.id);
    if (!d || e.status !== 'pending') continue;
    let g = groups.get(e.group);
    if (!g) groups.set(e.group, (g = []));
    g.push({ changeId: e.id, decision: d });
  }
  return [...groups.values()];
}

export interface ReviewCalls {
  getChanges: (conversationId: string, fileId: string) => Promise<unknown>;
  resolve: (conversationId: string, fileId: string, body: { baseFileId: string; decisions: Array<{ changeId: string; decision: Decision }> }) => Promise<unknown>;
  putReviewed: (bytes: Uint8Array, meta: { conversationId: string; fileId: string; baseFileId: string }) => Promise<unknown>;
}

/** Loads the changes of one document: one retry, except after a 404. */
export async function loadChanges(calls: ReviewCalls, conversationId: string, ref: DocxEditRef): Promise<DocxChanges> {
  try {
    return parseChanges(await calls.getChanges(conversationId, ref.fileId), ref);
  } catch (e) {
    if (e instanceof ApiServerError && e.status === 404) throw e;
    return parseChanges(await calls.getChanges(conversationId, ref.fileId), ref);
  }
}

export type ApplyOutcome =
  | { kind: 'saved'; version: number | null }
  | { kind: 'unchanged' }
  | { kind: 'stale' }
  | { kind: 'gone' }
  | { kind: 'failed' };

export function outcomeNotice(o: ApplyOutcome): { tone: 'info' | 'warning' | 'error'; text: string } {
  switch (o.kind) {
    case 'saved': return { tone: 'info', text: o.version === null ? 'Saved as a new version.' : `Saved as version ${o.version}.` };
    case 'unchanged': return { tone: 'info', text: 'Nothing changed in the document.' };
    case 'stale': return { tone: 'warning', text: 'A newer version of this document exists. The review now shows what it still has to decide.' };
    case 'gone': return { tone: 'warning', text: 'Some of these edits are no longer in the document. The review has been refreshed.' };
    case 'failed': return { tone: 'error', text: 'Couldn’t save your decisions. Try again.' };
  }
}

/** What a failed step means for the member. */
function failureOutcome(e: unknown): ApplyOutcome {
  if (e instanceof ApiServerError) {
    if (e.status === 409 && e.code === 'stale_version') return { kind: 'stale' };
    if (e.status === 422 && (e.code === 'change_not_found' || e.code === 'unsupported_change')) return { kind: 'gone' };
  }
  return { kind: 'failed' };
}

/**
 * Posts the decisions group by group. Each group goes to the newest version
 * known: a group that wrote a new file makes that file the base of the next.
 * A failure stops at its group (the groups before it stay applied; the
 * review reloads to show them).
 */
export async function applyDecisions(
  calls: ReviewCalls,
  conversationId: string,
  changes: DocxChanges,
  decisions: ReadonlyMap<string, Decision>,
  onProgress: (done: number, total: number) => void = () => undefined,
): Promise<ApplyOutcome> {
  const groups = decisionGroups(changes.edits, decisions);
  const total = groups.reduce((n, g) => n + g.length, 0);
  let base = changes.baseFileId;
  let written: number | null | undefined;
  let done = 0;
  onProgress(0, total);
  for (const group of groups) {
    let reply: Record<string, unknown>;
    try {
      const r = await calls.resolve(conversationId, changes.fileId, { baseFileId: base, decisions: group });
      reply = (r && typeof r === 'object' ? r : {}) as Record<string, unknown>;
    } catch (e) {
      return failureOutcome(e);
    }
    const newFile = text(reply.fileId);
    if (reply.written === true || (newFile && newFile !== base)) {
      written = version(reply.version);
      if (newFile) base = newFile;
    }
    done += group.length;
    onProgress(done, total);
  }
  return written !== undefined ? { kind: 'saved', version: written } : { kind: 'unchanged' };
}

export const VIEWER_SAVE_FAILED = 'Couldn’t save the decisions made in the document. Try again.';

/** Saves the document as the Word viewer left it, on the version it was opened at. */
export function saveViewerDecisions(calls: ReviewCalls, conversationId: string, changes: DocxChanges, bytes: Uint8Array): Promise<unknown> {
  return calls.putReviewed(bytes, { conversationId, fileId: changes.fileId, baseFileId: changes.baseFileId });
}
