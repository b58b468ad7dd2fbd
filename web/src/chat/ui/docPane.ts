// What the chat's document panel shows and how the page is shared between
// the conversation column and the panel. Kept beside the conversations: a
// document stays open while the member moves around the app and comes back.
import { createStore } from '../../lib/store';
import type { DocumentRef } from '../../viewers/documents';
import type { PdfTarget } from '../../viewers/PdfViewer';
import type { BlockArtifact } from '../../artifacts/blocks';
import { sourceHash } from '../../artifacts/viewSnapshots';
import { clampFilesWidth, FILES_DEFAULT, FILES_WIDTH_KEY, readFilesWidth } from './filesPane';

export const COLUMN_MIN = 440;
export const PANEL_MIN = 380;
export const CHAT_PANE_DEFAULT = 55;
export const CHAT_PANE_KEY = 'wendral.chat.pane-pct';

export type OpenDoc =
  | { kind: 'file'; doc: DocumentRef; target?: PdfTarget }
  | { kind: 'decision'; id: string; label: string; page: number }
  | { kind: 'artifact'; artifact: BlockArtifact; content: string };

export interface DocPaneState {
  openDoc: OpenDoc | null;
  panelConversationId: string | null;
  /** The conversation column's share of the page, in percent. */
  chatPanePct: number;
  /** The files or the artifacts panel on the right; at most one of them. */
  filesOpen: boolean;
  artifactsOpen: boolean;
  filesPaneWidth: number;
  /** An artifact asked to open whose surface the panel has not drawn yet; its card says so. */
  preparing: OpenDoc | null;
}

/** A stored share, or the default when it is missing or not a share. */
export function readPanePct(raw: string | null | undefined): number {
  if (raw == null) return CHAT_PANE_DEFAULT;
  const n = Number(raw);
  return Number.isFinite(n) && n > 0 && n < 100 ? n : CHAT_PANE_DEFAULT;
}

/**
 * The column's width in a page `total` px wide, from its share: never under
 * the column's minimum nor so wide that the panel gets less than its own.
 * Null when the page cannot hold both; the panel then covers the column.
 */
export function columnWidth(pct: number, total: number): number | null {
  if (total < COLUMN_MIN + PANEL_MIN) return null;
  return Math.round(Math.min(total - PANEL_MIN, Math.max(COLUMN_MIN, (total * pct) / 100)));
}

/** The share a dragged column of `px` in a page `total` px wide stands for (clamped as `columnWidth` clamps). */
export function sharePct(px: number, total: number): number {
  if (total <= 0) return CHAT_PANE_DEFAULT;
  const w = Math.min(total - PANEL_MIN, Math.max(COLUMN_MIN, px));
  return Math.round((w / total) * 1000) / 10;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export const docPane = createStore<DocPaneState>({
  openDoc: null,
  panelConversationId: null,
  chatPanePct: (() => {
    try {
      return readPanePct(storage()?.getItem(CHAT_PANE_KEY));
    } catch {
      return CHAT_PANE_DEFAULT;
    }
  })(),
  filesOpen: false,
  artifactsOpen: false,
  preparing: null,
  filesPaneWidth: (() => {
    try {
      return readFilesWidth(storage()?.getItem(FILES_WIDTH_KEY));
    } catch {
      return FILES_DEFAULT;
    }
  })(),
});

/** Shows or hides the files panel; showing it hides the artifacts panel, which takes the same place. */
export function toggleFilesPanel(open = !docPane.get().filesOpen): void {
  docPane.set(open ? { filesOpen: true, artifactsOpen: false } : { filesOpen: false });
}

/** Shows or hides the artifacts panel, in the files panel's place. */
export function toggleArtifactsPanel(open = !docPane.get().artifactsOpen): void {
  docPane.set(open ? { artifactsOpen: true, filesOpen: false } : { artifactsOpen: false });
}

/** Stores the files panel's width after a drag, clamped; a failed write keeps it for this page only. */
export function storeFilesWidth(px: number): void {
  const width = clampFilesWidth(px);
  try {
    storage()?.setItem(FILES_WIDTH_KEY, String(width));
  } catch {
    // kept in memory
  }
  docPane.set({ filesPaneWidth: width });
}

/** What identifies an opening: a new one draws the panel's body afresh (a PDF's target, another page of a decision). */
export function openingKey(open: OpenDoc): string {
  switch (open.kind) {
    case 'file': return `file:${open.doc.source === 'artifact' ? `${open.doc.runId}/${open.doc.name}` : open.doc.id}:${open.target?.page ?? ''}:${open.target?.quote ?? ''}`;
    case 'decision': return `decision:${open.id}:${open.page}`;
    case 'artifact': return `artifact:${open.artifact.id}:${sourceHash(open.content)}`;
  }
}

/**
 * Shows `doc` in the panel of conversation `conversationId`, in place of what
 * it showed. An artifact is being prepared until the panel has drawn it; the
 * same opening again changes nothing.
 */
export function openInPanel(conversationId: string, doc: OpenDoc): void {
  const s = docPane.get();
  if (s.openDoc && s.panelConversationId === conversationId && openingKey(s.openDoc) === openingKey(doc)) return;
  docPane.set({ openDoc: doc, panelConversationId: conversationId, preparing: doc.kind === 'artifact' ? doc : null });
}

/** The panel has drawn `doc`: its card stops saying it is being prepared. */
export function panelReady(doc: OpenDoc): void {
  if (docPane.get().preparing === doc) docPane.set({ preparing: null });
}

export function closePanel(): void {
  docPane.set({ openDoc: null, panelConversationId: null, preparing: null });
}

/** Stores the column's share after a drag; a failed write keeps it for this page only. */
export function storePanePct(pct: number): void {
  try {
    storage()?.setItem(CHAT_PANE_KEY, String(pct));
  } catch {
    // kept in memory
  }
  docPane.set({ chatPanePct: pct });
}

/** The panel's title for what it shows. */
export function openDocTitle(d: OpenDoc): string {
  switch (d.kind) {
    case 'file': return d.doc.name;
    case 'decision': return d.label;
    case 'artifact': return d.artifact.title;
  }
}

export interface MessageFile { id: string; name: string; mimeType?: string; size?: number }

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : undefined);

/** The files a member's message attached (as sent, or as the history gives them back); entries without an id or a name are left out. */
export function attachedFiles(raw: unknown[] | undefined): MessageFile[] {
  const out: MessageFile[] = [];
  for (const a of raw ?? []) {
    if (!a || typeof a !== 'object') continue;
    const r = a as Record<string, unknown>;
    const id = text(r.id) || text(r.attachmentId);
    const name = text(r.filename) || text(r.name);
    if (!id || !name) continue;
    const mimeType = text(r.contentType) || text(r.mimeType);
    const size = count(r.sizeBytes) ?? count(r.size);
    out.push({ id, name, ...(mimeType ? { mimeType } : {}), ...(size !== undefined ? { size } : {}) });
  }
  return out;
}

export interface RunArtifact { runId: string; name: string; mimeType?: string; size?: number }

/**
 * The files an answer's runs delivered, as the document panel opens them:
 * the run is the message's own, else the one its storage key
 * ("artifacts/<org>/<run>/<name>") names; the name is the attachment's, else
 * the key's last part. One per run and name; a size of 0 counts as unknown.
 */
export function runArtifactsOf(m: { runId?: string; artifacts?: unknown[] }): RunArtifact[] {
  const out: RunArtifact[] = [];
  const seen = new Set<string>();
  for (const a of m.artifacts ?? []) {
    if (!a || typeof a !== 'object') continue;
    const r = a as Record<string, unknown>;
    const key = text(r.r2Key).split('/');
    const runId = m.runId || (key.length >= 4 && key[0] === 'artifacts' ? key[2] : '');
    const name = text(r.name) || (key.length >= 4 ? key.slice(3).join('/') : '');
    if (!runId || !name || seen.has(`${runId}/${name}`)) continue;
    seen.add(`${runId}/${name}`);
    const mimeType = text(r.mimeType);
    const size = count(r.size);
    out.push({ runId, name, ...(mimeType && mimeType !== 'application/octet-stream' ? { mimeType } : {}), ...(size ? { size } : {}) });
  }
  return out;
}
