// An artifact's versions: who made each, the unified diff between two, and
// restoring an earlier one as a new version with what a refusal says.
import { structuredPatch } from 'diff';
import { api, apiPath, withQuery } from '../gateway/api';
import { ApiServerError } from '../gateway/errors';

export interface RevisionRecord {
  version: number;
  kind: 'rewrite' | 'patch' | 'restore' | 'upload' | string;
  restoredFrom?: number | null;
  by?: { id?: string | null; name?: string | null } | null;
  createdAt?: string | null;
}

export async function fetchRevisions(id: string): Promise<{ revisions: RevisionRecord[]; head: number }> {
  const answer = await api.api.get<{ revisions?: RevisionRecord[]; head?: number }>(apiPath('artifacts', id, 'revisions'));
  const revisions = [...(answer?.revisions ?? [])].sort((a, b) => b.version - a.version);
  return { revisions, head: answer?.head ?? revisions[0]?.version ?? 1 };
}

/** A version's text, or null when it is not text the page can show. */
export async function fetchRevisionContent(id: string, version: number): Promise<string | null> {
  const answer = await api.api.get<{ content?: unknown }>(withQuery(apiPath('artifacts', id, 'revisions', version, 'content'), { inline: 1 }));
  return typeof answer?.content === 'string' ? answer.content : null;
}

/** Who made a version, as its line says it. */
export function revisionAuthor(r: RevisionRecord, memberId: string | null): string {
  const who = r.by?.id && r.by.id === memberId ? 'you' : (r.by?.name ?? '').trim() || 'someone';
  switch (r.kind) {
    case 'patch': return `Patched by ${who}`;
    case 'restore': return r.restoredFrom ? `Restored from v${r.restoredFrom} by ${who}` : `Rewritten by ${who}`;
    case 'upload': return `Uploaded by ${who}`;
    default: return `Rewritten by ${who}`;
  }
}

export const DIFF_HUNK_CAP = 50;

export interface DiffHunk {
  header: string;
  lines: string[];
}

export type Comparison = { kind: 'same' } | { kind: 'binary' } | { kind: 'diff'; hunks: DiffHunk[]; cut: boolean };

/** The unified diff of two versions' texts; at most 50 hunks are kept. */
export function compareVersions(older: string | null, newer: string | null): Comparison {
  if (older === null || newer === null || older.includes('\u0000') || newer.includes('\u0000')) return { kind: 'binary' };
  if (older === newer) return { kind: 'same' };
  const patch = structuredPatch('a', 'b', older, newer, undefined, undefined, { context: 3 });
  if (patch.hunks.length === 0) return { kind: 'same' };
  const hunks = patch.hunks.slice(0, DIFF_HUNK_CAP).map((h) => ({
    header: `@@ -${h.oldStart},${h.oldLines} +${h.newStart},${h.newLines} @@`,
    lines: h.lines,
  }));
  return { kind: 'diff', hunks, cut: patch.hunks.length > DIFF_HUNK_CAP };
}

export type RestoreOutcome = { ok: true; version: number } | { ok: false; message: string };

/** Restores `version` as a new head; a refusal is said in the member's words. */
export async function restoreVersion(id: string, version: number, head: number): Promise<RestoreOutcome> {
  try {
    const answer = await api.api.post<{ version?: number }>(apiPath('artifacts', id, 'restore'), { version, expectedHeadVersion: head });
    return { ok: true, version: answer?.version ?? head + 1 };
  } catch (e) {
    if (e instanceof ApiServerError) {
      if (e.code === 'head_moved') {
        const d = e.details as { headVersion?: unknown } | undefined;
        const now = typeof d?.headVersion === 'number' ? d.headVersion : head;
        return { ok: false, message: `The artifact changed while this panel was open. It is now at v${now}.` };
      }
      if (e.code === 'restore_is_noop') return { ok: false, message: `v${version} is already what is live.` };
      if (e.code === 'restore_base_missing') return { ok: false, message: `The content of v${version} is no longer stored, so it cannot be restored.` };
    }
    return { ok: false, message: 'Couldn’t restore this version. Try again.' };
  }
}
