// The files and artifacts panels of a conversation: which files a tab and a
// search show, which artifacts its answers delivered, how wide the panel may
// be, and the cloud call that lists the files.
import { api, apiPath, fetchAllPages, withQuery, type Page } from '../../gateway/api';
import { viewerKind } from '../../viewers/kind';
import { ARTIFACT_INFO, artifactsOf, type BlockArtifact } from '../../artifacts/blocks';
import { resolveRevision } from '../../artifacts/revisions';
import { queryClient } from '../../gateway/queryClient';
import { chatStore } from '../store';
import { watchFileDeliveries } from '../fileDeliveries';

const hasArtifactBlock = (t: string) => t.includes(ARTIFACT_INFO);

export const FILES_MIN = 240;
export const FILES_MAX = 420;
export const FILES_DEFAULT = 300;
export const FILES_WIDTH_KEY = 'wendral.chat.files-width';

/** The panel's width kept within its bounds; whole pixels. */
export function clampFilesWidth(px: number): number {
  if (!Number.isFinite(px)) return FILES_DEFAULT;
  return Math.round(Math.min(FILES_MAX, Math.max(FILES_MIN, px)));
}

/** A stored width, clamped; the default when it is missing or not a number. */
export function readFilesWidth(raw: string | null | undefined): number {
  if (raw == null || raw.trim() === '') return FILES_DEFAULT;
  const n = Number(raw);
  return Number.isFinite(n) ? clampFilesWidth(n) : FILES_DEFAULT;
}

export type FilesTab = 'all' | 'documents' | 'images';

export interface ConversationFile {
  id: string;
  name: string;
  mimeType?: string;
  size?: number;
  source?: string;
  createdAt?: string;
}

/** Images by their type or name; every other file counts as a document. */
export function fileGroup(f: Pick<ConversationFile, 'name' | 'mimeType'>): 'documents' | 'images' {
  return viewerKind(f.name, f.mimeType ?? '') === 'image' ? 'images' : 'documents';
}

/** Whether a name holds every word of `query`, in any case. */
function holdsEveryWord(query: string): (name: string) => boolean {
  const words = query.toLocaleLowerCase().split(/\s+/).filter(Boolean);
  return (name) => {
    const lower = name.toLocaleLowerCase();
    return words.every((w) => lower.includes(w));
  };
}

/** The files of `tab` whose name holds every word of `query`, in any case. */
export function filterFiles(files: readonly ConversationFile[], tab: FilesTab, query: string): ConversationFile[] {
  const matches = holdsEveryWord(query);
  return files.filter((f) => (tab === 'all' || fileGroup(f) === tab) && matches(f.name));
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** A listed file as the page uses it; entries without an id or a name are left out. */
export function toConversationFile(raw: unknown): ConversationFile | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const id = text(r.id) || text(r.fileId);
  const name = text(r.name) || text(r.filename);
  if (!id || !name) return null;
  const mimeType = text(r.contentType) || text(r.mimeType);
  const size = typeof r.sizeBytes === 'number' ? r.sizeBytes : typeof r.size === 'number' ? r.size : undefined;
  return {
    id, name,
    ...(mimeType ? { mimeType } : {}),
    ...(size !== undefined && Number.isFinite(size) && size >= 0 ? { size } : {}),
    ...(text(r.source) ? { source: text(r.source) } : {}),
    ...(text(r.createdAt) ? { createdAt: text(r.createdAt) } : {}),
  };
}

export const conversationFilesKey = (conversationId: string) => ['conversations', conversationId, 'files'] as const;

let following = false;
/** Page-wide, once: answers that deliver files make their conversation's files list be read again. */
export function followFileDeliveries(): void {
  if (following) return;
  following = true;
  watchFileDeliveries(chatStore, (ids) => {
    for (const id of ids) void queryClient.invalidateQueries({ queryKey: conversationFilesKey(id) });
  });
}

/** Every file of the conversation, newest first as the cloud lists them. */
export async function fetchConversationFiles(conversationId: string): Promise<ConversationFile[]> {
  const rows = await fetchAllPages<unknown>(
    (cursor) => api.api.getList<unknown>(withQuery(apiPath('conversations', conversationId, 'files'), { limit: 100, cursor })) as Promise<Page<unknown>>,
    { label: 'conversation files', maxPages: 10 },
  );
  return rows.map(toConversationFile).filter((f): f is ConversationFile => f !== null);
}

export interface ListedArtifact { artifact: BlockArtifact; title: string; content: string }

/**
 * The artifacts a conversation's answers (`texts`, oldest first) delivered,
 * one entry per artifact in the order they first appeared, each at its
 * newest revision that resolves; revisions that do not resolve are skipped.
 */
export function conversationArtifacts(texts: readonly string[]): ListedArtifact[] {
  const byId = new Map<string, ListedArtifact>();
  texts.forEach((t, i) => {
    if (!hasArtifactBlock(t)) return;
    for (const a of artifactsOf(t)) {
      const r = resolveRevision(texts as string[], i, a);
      if (!r.ok) continue;
      const title = r.title ?? a.title;
      byId.set(a.id, { artifact: { ...a, title }, title, content: r.content });
    }
  });
  return [...byId.values()];
}

/** The artifacts whose title holds every word of `query`. */
export function filterArtifacts(list: readonly ListedArtifact[], query: string): ListedArtifact[] {
  const matches = holdsEveryWord(query);
  return list.filter((a) => matches(a.title));
}

/** The run files whose name holds every word of `query`. */
export function filterRunArtifacts<T extends { name: string }>(list: readonly T[], query: string): T[] {
  const matches = holdsEveryWord(query);
  return list.filter((a) => matches(a.name));
}
