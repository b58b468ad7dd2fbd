// What the document panel is asked to show, where its bytes come from, and
// which of the panel's surfaces a file gets.
import { invoke } from '../ipc/core';
import { asArrayBuffer } from '../ipc/binary';
import { downloadArtifact, downloadChatFile, saveBytesFile, saveChatFile, saveRunArtifact } from '../uploads/saves';
import { BlobCache, cacheKey, conversationFiles, runArtifacts } from './blobCache';
import { PREVIEW_SIZE_LIMIT, viewerKind, type ViewerKind } from './kind';

export type DocumentRef =
  | { source: 'chat-file'; conversationId: string; id: string; name: string; mimeType?: string; size?: number; originRef?: string }
  | { source: 'artifact'; runId: string; name: string; mimeType?: string; size?: number }
  // A file of the member's artifacts library, opened on its own page.
  | { source: 'library'; id: string; name: string; mimeType?: string; size?: number };

export const OFFICE_KINDS: ReadonlySet<ViewerKind> = new Set(['pdf', 'docx', 'sheet', 'pptx']);

export interface DocumentSource {
  cache: BlobCache;
  key: string;
  load: () => Promise<ArrayBuffer>;
}

export function documentSource(doc: DocumentRef): DocumentSource {
  switch (doc.source) {
    case 'chat-file':
      return { cache: conversationFiles, key: cacheKey(doc.conversationId, doc.id), load: () => downloadChatFile(doc.conversationId, doc.id) };
    case 'artifact':
      return {
        cache: runArtifacts,
        key: cacheKey(doc.runId, doc.name),
        load: async () => asArrayBuffer(await invoke('chat_download_artifact', { runId: doc.runId, filename: doc.name })),
      };
    case 'library':
      return { cache: conversationFiles, key: cacheKey('library', doc.id), load: () => downloadArtifact(doc.id) };
  }
}

export const documentKind = (doc: Pick<DocumentRef, 'name' | 'mimeType'>): ViewerKind => viewerKind(doc.name, doc.mimeType ?? '');

/** Whether the panel refuses the file before fetching it. */
export const tooLargeToPreview = (doc: Pick<DocumentRef, 'name' | 'mimeType' | 'size'>) =>
  OFFICE_KINDS.has(documentKind(doc)) && typeof doc.size === 'number' && doc.size > PREVIEW_SIZE_LIMIT;

/** Saves a copy of bytes a viewer holds (its save-copy action). */
export async function saveCopy(bytes: ArrayBuffer | Uint8Array, name: string): Promise<void> {
  const outcome = await saveBytesFile(name, bytes);
  if (outcome === 'unavailable') throw new Error('saving is not available here');
}

/** "Download instead": the file saved through the save dialog of its kind. */
export async function downloadDocument(doc: DocumentRef): Promise<void> {
  const outcome = doc.source === 'chat-file'
    ? await saveChatFile(doc.conversationId, doc.id, doc.name)
    : doc.source === 'artifact'
      ? await saveRunArtifact(doc.runId, doc.name)
      : await saveBytesFile(doc.name, await downloadArtifact(doc.id));
  if (outcome === 'unavailable') throw new Error('saving is not available here');
}
