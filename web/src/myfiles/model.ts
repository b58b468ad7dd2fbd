// My Files and document sets as the screens show them: sizes, kinds, set
// status texts, the rights on a set, sharing and "Do it again" states, the
// version to undo to, and the set's file tree.
import { summarize, type DocumentSet, type SetCounts } from '../uploads/setQueue';

export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '';
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  if (bytes < 1_073_741_824) {
    const mb = bytes / 1_048_576;
    return bytes < 10_485_760 ? `${mb.toFixed(1)} MB` : `${Math.round(mb)} MB`;
  }
  return `${(bytes / 1_073_741_824).toFixed(1)} GB`;
}

export interface FileRecord {
  id: string;
  rootFileId?: string;
  name: string;
  title?: string | null;
  contentType?: string | null;
  version: number;
  createdAt?: string | null;
  visibility?: string | null;
  source?: string | null;
}

export interface FileRow {
  file: FileRecord;
  container: { type: 'conversation' | 'human' | string; conversationId?: string; producedInSpaceId?: string | null };
  copies?: number;
  rerunnable?: boolean;
}

export type FileKind = 'delivered' | 'saved' | 'uploaded' | null;
export function fileKind(source?: string | null): FileKind {
  if (source === 'agent_write') return 'delivered';
  if (source === 'export') return 'saved';
  if (source === 'upload') return 'uploaded';
  return null;
}

const TEXT_APPLICATION = /^application\/(json|xml|x-ndjson|ld\+json|x-yaml|yaml|x-sh|sql|javascript|ecmascript)/i;
const TEXT_EXTENSIONS = /\.(md|markdown|txt|htm|html|svg|csv|tsv|json|xml|yaml|yml|mmd|js|ts|tsx|jsx|py|sql|sh|css)$/i;

export function isTextLike(file: Pick<FileRecord, 'source' | 'contentType' | 'name'>): boolean {
  if (fileKind(file.source) === null) return true;
  const type = file.contentType ?? '';
  if (type !== '') return /^text\//i.test(type) || TEXT_APPLICATION.test(type);
  return TEXT_EXTENSIONS.test(file.name);
}

/** Display titles are the artifact page's. */
export { displayTitle } from '../artifacts/artifactFile';

// ---- sets ----

export interface DocSet {
  id: string;
  name: string;
  scope: { type: 'personal' | 'org' | 'space'; spaceId?: string | null };
  createdBy?: string | null;
  createdAt?: string | null;
  canWrite?: boolean;
  canShare?: boolean;
  counts?: SetCounts | null;
  totalBytes?: number;
  progress?: string | null;
  permissions?: { delete?: unknown; unshare?: unknown; removeFile?: unknown } | null;
}

/** Whether the queue is still sending files of a set. */
export const uploadRunning = (upload: DocumentSet | null | undefined): boolean => !!upload && !upload.stopped && !summarize(upload).finished;

export type StatusTone = 'busy' | 'problem' | 'folder';

/** A set's status line, from its upload in the queue first and the server's counts second. */
export function setStatus(set: Pick<DocSet, 'counts' | 'progress'>, upload: DocumentSet | null | undefined): { text: string; tone: StatusTone } {
  if (upload) {
    const sum = summarize(upload);
    if (upload.stopped) return { text: 'Upload stopped', tone: 'problem' };
    if (upload.needsFiles && sum.remaining > 0) return { text: `${sum.remaining} files didn’t finish`, tone: 'problem' };
    if (!sum.finished) return { text: `Uploading ${sum.sent} of ${sum.total}`, tone: 'busy' };
    if (sum.failed > 0) return { text: `${sum.failed} couldn’t be added`, tone: 'problem' };
  }
  const c = set.counts;
  if (c) {
    const reading = c.extracting + c.uploading;
    if (set.progress === 'processing' && reading > 0) return { text: `Reading ${reading} files`, tone: 'busy' };
    return { text: c.total === 1 ? '1 file' : `${c.total} files`, tone: 'folder' };
  }
  return { text: '', tone: 'folder' };
}

export interface SetRights {
  delete: boolean;
  moveBack: boolean;
  removeFromSpace: boolean;
  removeFiles: boolean;
}

export interface Viewer {
  memberId: string;
  orgRole?: string | null;
  spaceRole?: string | null;
}

const isAdmin = (role?: string | null) => role === 'owner' || role === 'admin';

/** What the member may do with a set: its own permissions when all three are booleans, else the rules by scope. */
export function setRights(set: DocSet, viewer: Viewer): SetRights {
  const p = set.permissions;
  const maker = !!set.createdBy && set.createdBy === viewer.memberId;
  const inSpace = set.scope.type === 'space';
  if (p && typeof p.delete === 'boolean' && typeof p.unshare === 'boolean' && typeof p.removeFile === 'boolean') {
    return { delete: p.delete, moveBack: inSpace && p.unshare && maker, removeFromSpace: inSpace && p.unshare && !maker, removeFiles: p.removeFile };
  }
  const writable = set.canWrite === true;
  if (set.scope.type === 'personal') return { delete: true, moveBack: false, removeFromSpace: false, removeFiles: writable };
  if (set.scope.type === 'org') {
    const may = maker || isAdmin(viewer.orgRole);
    return { delete: may, moveBack: false, removeFromSpace: false, removeFiles: may && writable };
  }
  const spaceAdmin = isAdmin(viewer.spaceRole);
  return {
    delete: maker || spaceAdmin,
    moveBack: maker,
    removeFromSpace: spaceAdmin && !maker,
    removeFiles: (maker || spaceAdmin) && writable,
  };
}

// ---- file actions ----

export interface FilePermissions {
  canShare?: boolean;
  canPublishToOrg?: boolean;
  canRestore?: boolean;
  canRerun?: boolean;
  rerunBlockedReason?: string | null;
}

export interface MySpace {
  id: string;
  name: string;
  role?: string | null;
}

export type ShareState = { kind: 'hidden' } | { kind: 'allowed'; label: string } | { kind: 'disabled'; label: string; reason: string };

export function shareWithSpace(row: FileRow, perms: FilePermissions | null, spaces: MySpace[] | null): ShareState {
  const spaceId = row.container.producedInSpaceId;
  if (row.container.type !== 'human' || !spaceId || !perms) return { kind: 'hidden' };
  const space = spaces?.find((s) => s.id === spaceId) ?? null;
  const label = space ? `Share with ${space.name}` : 'Share with the Space';
  if (perms.canShare) return { kind: 'allowed', label };
  if (spaces === null) return { kind: 'hidden' };
  if (space) {
    if (space.role === 'owner' || space.role === 'admin' || space.role === 'member') return { kind: 'hidden' };
    if (space.role === 'viewer') return { kind: 'disabled', label, reason: 'Only Space members can share here.' };
    return { kind: 'hidden' };
  }
  return { kind: 'disabled', label, reason: 'You’re no longer in the Space this was made in.' };
}

export type RerunState = { kind: 'hidden' } | { kind: 'allowed' } | { kind: 'in_flight' } | { kind: 'disabled'; reason: string };

const RERUN_BLOCKED: Record<string, string> = {
  space_write_required: 'You need to be a member of this Space to update its files.',
  source_hidden: 'You can’t see what was asked last time, so it can’t be run again for you.',
  agent_unavailable: 'The agent that made this file is no longer available.',
  agent_not_directable: 'You can’t direct the agent that made this file. Ask its owner to share it with you.',
};

export function rerunState(perms: FilePermissions | null): RerunState {
  if (!perms) return { kind: 'hidden' };
  if (perms.canRerun || perms.rerunBlockedReason === 'source_not_yours_confirm') return { kind: 'allowed' };
  if (perms.rerunBlockedReason === 'rerun_in_flight') return { kind: 'in_flight' };
  const reason = perms.rerunBlockedReason ? RERUN_BLOCKED[perms.rerunBlockedReason] : undefined;
  return reason ? { kind: 'disabled', reason } : { kind: 'hidden' };
}

export const NOTE_MAX = 2000;
export const INSTRUCTION_MAX = 4000;

export function rerunBody(headVersion: number, note?: string, instruction?: string): Record<string, unknown> {
  const body: Record<string, unknown> = { expectedHeadVersion: headVersion };
  const n = (note ?? '').trim().slice(0, NOTE_MAX);
  const i = (instruction ?? '').trim().slice(0, INSTRUCTION_MAX);
  if (n !== '') body.note = n;
  if (i !== '') body.instruction = i;
  return body;
}

export interface Revision {
  version: number;
  isHead?: boolean;
}

/** The version an undo brings back: the highest below the head, or null. */
export function previousVersion(revisions: Revision[], fileVersion: number): number | null {
  const head = revisions.find((r) => r.isHead)?.version ?? fileVersion;
  let best: number | null = null;
  for (const r of revisions) if (r.version < head && (best === null || r.version > best)) best = r.version;
  return best;
}

// ---- following a rerun ----

export const FOLLOW_EVERY_MS = 3_000;
export const SETTLE_LIMIT_MS = 90_000;

export type FollowPhase = 'working' | 'settling' | 'landed' | 'failed' | 'stalled';

export interface FollowState {
  phase: FollowPhase;
  /** When settling began, on the reads' clock. */
  settlingSince: number | null;
  headVersion: number | null;
}

/** One read of the run and the newest revision, at time `now`. */
export function followStep(prev: FollowState, baseVersion: number, runStatus: string | null, headVersion: number | null, now: number): FollowState {
  if (headVersion !== null && headVersion > baseVersion) return { phase: 'landed', settlingSince: null, headVersion };
  if (runStatus === 'failed' || runStatus === 'cancelled') return { phase: 'failed', settlingSince: null, headVersion };
  if (runStatus === 'completed') {
    const since = prev.settlingSince ?? now;
    return { phase: now - since > SETTLE_LIMIT_MS ? 'stalled' : 'settling', settlingSince: since, headVersion };
  }
  return { phase: 'working', settlingSince: null, headVersion };
}

export function followText(state: FollowState, hasRunId: boolean): string {
  switch (state.phase) {
    case 'landed': return `New version ready: v${state.headVersion}.`;
    case 'failed': return 'The agent couldn’t finish. Nothing changed.';
    case 'stalled': return 'The agent finished, but no new version came back. Check your chat with the agent.';
    case 'settling': return 'Almost done. Saving the new version…';
    default: return hasRunId ? 'The agent is making a new version…' : 'This file is already being made again. Its new version will appear when the agent finishes.';
  }
}

// ---- the set's file tree ----

export interface SetFile {
  fileId: string;
  name: string;
  relativePath?: string | null;
  mime?: string | null;
  size?: number | null;
  pages?: number | null;
  status: 'ready' | 'extracting' | 'uploading' | 'failed' | 'unsupported' | string;
  reason?: string | null;
  canRemove?: boolean;
}

export interface TreeFolder {
  kind: 'folder';
  name: string;
  path: string;
  folders: TreeFolder[];
  files: SetFile[];
  counts: { files: number; failed: number; inProgress: number };
}

const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

/** Numeric, case- and accent-insensitive; ties by plain code-unit order. */
export function compareNames(a: string, b: string): number {
  return collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}

export function pathSegments(path: string): string[] {
  return path.replace(/\\/g, '/').split('/').filter((s) => s !== '' && s !== '.');
}

const labels = new WeakMap<SetFile, string>();

export function fileLabel(f: SetFile): string {
  let label = labels.get(f);
  if (label === undefined) {
    const segs = pathSegments(f.relativePath || f.name);
    label = segs[segs.length - 1] ?? f.name;
    labels.set(f, label);
  }
  return label;
}

function emptyFolder(name: string, path: string): TreeFolder {
  return { kind: 'folder', name, path, folders: [], files: [], counts: { files: 0, failed: 0, inProgress: 0 } };
}

/**
 * Places one file under its folders, making those it is the first to name
 * (each handed to `made` with its parent); answers the folder it goes in.
 */
function placeFile(f: SetFile, root: TreeFolder, index: Map<string, TreeFolder>, made: (parent: TreeFolder, folder: TreeFolder) => void): TreeFolder {
  const segs = pathSegments(f.relativePath || f.name);
  labels.set(f, segs[segs.length - 1] ?? f.name);
  let at = root;
  let path = '';
  for (let s = 0; s < segs.length - 1; s++) {
    path = path === '' ? segs[s] : `${path}/${segs[s]}`;
    let next = index.get(path);
    if (!next) {
      next = emptyFolder(segs[s], path);
      index.set(path, next);
      made(at, next);
    }
    at = next;
  }
  return at;
}

function countAll(folder: TreeFolder): TreeFolder['counts'] {
  const c = { files: folder.files.length, failed: 0, inProgress: 0 };
  for (const f of folder.files) {
    if (f.status === 'failed') c.failed++;
    if (f.status === 'uploading' || f.status === 'extracting') c.inProgress++;
  }
  for (const sub of folder.folders) {
    const s = countAll(sub);
    c.files += s.files;
    c.failed += s.failed;
    c.inProgress += s.inProgress;
  }
  folder.counts = c;
  return c;
}

function foldersOf(root: TreeFolder): TreeFolder[] {
  const out: TreeFolder[] = [];
  const stack = [root];
  while (stack.length > 0) {
    const f = stack.pop()!;
    out.push(f);
    for (const sub of f.folders) stack.push(sub);
  }
  return out;
}

const byFileLabel = (a: SetFile, b: SetFile) => compareNames(fileLabel(a), fileLabel(b));
const byFolderName = (a: TreeFolder, b: TreeFolder) => compareNames(a.name, b.name);

export function buildTree(files: SetFile[]): TreeFolder {
  const root = emptyFolder('', '');
  const index = new Map([['', root]]);
  for (const f of files) placeFile(f, root, index, (parent, folder) => parent.folders.push(folder)).files.push(f);
  for (const folder of foldersOf(root)) {
    folder.folders.sort(byFolderName);
    folder.files.sort(byFileLabel);
  }
  countAll(root);
  return root;
}

/** Gives the page back for a moment (a task of its own, before timers). */
export type Yielder = () => Promise<void>;
export const yieldToPage: Yielder = () => new Promise((resolve) => {
  const ch = new MessageChannel();
  ch.port1.onmessage = () => resolve();
  ch.port2.postMessage(0);
});

/** A budget of `sliceMs` of work: `check()` gives the page back once it is spent. */
function slicer(sliceMs: number, pause: Yielder, now: () => number) {
  let sliceStart = now();
  return async () => {
    if (now() - sliceStart < sliceMs) return;
    await pause();
    sliceStart = now();
  };
}

/** Sorts `items` (stable) by merge sort in runs and merges, looking at the budget as it goes. */
async function mergeSortSliced<T>(items: T[], compare: (a: T, b: T) => number, check: () => Promise<void>): Promise<T[]> {
  const n = items.length;
  if (n < 2) return items;
  const RUN = 64;
  let a = items.slice();
  for (let s = 0; s < n; s += RUN) {
    const part = a.slice(s, Math.min(n, s + RUN)).sort(compare);
    for (let k = 0; k < part.length; k++) a[s + k] = part[k];
    if ((s / RUN) % 4 === 0) await check();
  }
  let b = new Array<T>(n);
  let steps = 0;
  for (let width = RUN; width < n; width *= 2) {
    for (let lo = 0; lo < n; lo += 2 * width) {
      const mid = Math.min(lo + width, n);
      const hi = Math.min(lo + 2 * width, n);
      let i = lo;
      let j = mid;
      let k = lo;
      while (i < mid && j < hi) {
        b[k++] = compare(a[i], a[j]) <= 0 ? a[i++] : a[j++];
        if (++steps % 256 === 0) await check();
      }
      while (i < mid) b[k++] = a[i++];
      while (j < hi) b[k++] = a[j++];
    }
    [a, b] = [b, a];
  }
  return a;
}

/**
 * Merges `added` (sorted) into `sorted`: each new entry goes after every
 * equal one already there, so the result is what one stable sort of all of
 * them in arrival order gives. A binary search per new entry (not a walk
 * through the long list) keeps a page's merge into a folder of thousands short.
 */
async function mergeSorted<T>(sorted: T[], added: T[], compare: (a: T, b: T) => number, check: () => Promise<void>): Promise<T[]> {
  if (sorted.length === 0) return added;
  if (added.length === 0) return sorted;
  const out = new Array<T>(sorted.length + added.length);
  let from = 0;
  let k = 0;
  for (let j = 0; j < added.length; j++) {
    let lo = from;
    let hi = sorted.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (compare(sorted[mid], added[j]) <= 0) lo = mid + 1;
      else hi = mid;
    }
    while (from < lo) out[k++] = sorted[from++];
    out[k++] = added[j];
    if (j % 64 === 63) await check();
  }
  while (from < sorted.length) out[k++] = sorted[from++];
  return out;
}

/**
 * The tree built as pages of files arrive: each page is placed and sorted
 * into its folders in slices of about `sliceMs`, so the work fills the waits
 * for the next page and the tree is ready when the last one lands. The same
 * tree as `buildTree` of all the files in their order.
 */
export class TreeBuilder {
  readonly root = emptyFolder('', '');
  private readonly index = new Map<string, TreeFolder>([['', this.root]]);
  private readonly check: () => Promise<void>;

  constructor(sliceMs = 8, pause: Yielder = yieldToPage, now: () => number = () => performance.now()) {
    this.check = slicer(sliceMs, pause, now);
  }

  async add(files: SetFile[]): Promise<void> {
    const newFiles = new Map<TreeFolder, SetFile[]>();
    const newFolders = new Map<TreeFolder, TreeFolder[]>();
    const made = (parent: TreeFolder, folder: TreeFolder) => {
      const list = newFolders.get(parent);
      if (list) list.push(folder);
      else newFolders.set(parent, [folder]);
    };
    for (let i = 0; i < files.length; i++) {
      const f = files[i];
      const at = placeFile(f, this.root, this.index, made);
      const list = newFiles.get(at);
      if (list) list.push(f);
      else newFiles.set(at, [f]);
      if (i % 128 === 127) await this.check();
    }
    for (const [folder, added] of newFolders) {
      folder.folders = await mergeSorted(folder.folders, await mergeSortSliced(added, byFolderName, this.check), byFolderName, this.check);
    }
    for (const [folder, added] of newFiles) {
      folder.files = await mergeSorted(folder.files, await mergeSortSliced(added, byFileLabel, this.check), byFileLabel, this.check);
    }
    await this.check();
  }

  /** The tree with every folder's counts. */
  finish(): TreeFolder {
    countAll(this.root);
    return this.root;
  }
}


export function folderCountText(c: TreeFolder['counts']): string {
  const parts: string[] = [];
  if (c.failed > 0) parts.push(`${c.failed} couldn’t be read`);
  if (c.inProgress > 0) parts.push(`${c.inProgress} in progress`);
  parts.push(c.files === 1 ? '1 file' : `${c.files} files`);
  return parts.join(' · ');
}

function allFolderPaths(root: TreeFolder, depth = Infinity): string[] {
  const out: string[] = [];
  const walk = (f: TreeFolder, d: number) => {
    for (const sub of f.folders) {
      out.push(sub.path);
      if (d > 1) walk(sub, d - 1);
    }
  };
  walk(root, depth);
  return out;
}

/** The folders open at first: stored ones under "All", else all at up to 50 files, else the top level; every folder under a filter. */
export function initialExpansion(root: TreeFolder, filter: string, stored: string[] | null): Set<string> {
  if (filter !== 'all') return new Set(allFolderPaths(root));
  if (stored) return new Set(stored);
  if (root.counts.files <= 50) return new Set(allFolderPaths(root));
  return new Set(allFolderPaths(root, 1));
}

export type TreeRow =
  | { kind: 'folder'; key: string; depth: number; folder: TreeFolder; open: boolean; parent: string | null }
  | { kind: 'file'; key: string; depth: number; file: SetFile; parent: string | null };

/** The rows drawn, in order, for the open folders. */
export function visibleRows(root: TreeFolder, open: Set<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (folder: TreeFolder, depth: number, parent: string | null) => {
    for (const sub of folder.folders) {
      const isOpen = open.has(sub.path);
      const key = `d:${sub.path}`;
      rows.push({ kind: 'folder', key, depth, folder: sub, open: isOpen, parent });
      if (isOpen) walk(sub, depth + 1, key);
    }
    for (const f of folder.files) rows.push({ kind: 'file', key: `f:${f.fileId}`, depth, file: f, parent });
  };
  walk(root, 0, null);
  return rows;
}

export type TreeKeyResult = { focus?: number; toggle?: string; open?: string };

/** What a key on row `at` does: move the focus, open or close a folder, or open a file. */
export function treeKey(rows: TreeRow[], at: number, key: string): TreeKeyResult | null {
  const row = rows[at];
  if (!row) return null;
  switch (key) {
    case 'ArrowDown': return { focus: Math.min(at + 1, rows.length - 1) };
    case 'ArrowUp': return { focus: Math.max(at - 1, 0) };
    case 'Home': return { focus: 0 };
    case 'End': return { focus: rows.length - 1 };
    case 'ArrowRight':
      if (row.kind !== 'folder') return null;
      return row.open ? (rows[at + 1]?.parent === row.key ? { focus: at + 1 } : null) : { toggle: row.folder.path };
    case 'ArrowLeft':
      if (row.kind === 'folder' && row.open) return { toggle: row.folder.path };
      if (row.parent === null) return null;
      return { focus: rows.findIndex((r) => r.key === row.parent) };
    case 'Enter':
    case ' ':
      return row.kind === 'folder' ? { toggle: row.folder.path } : { open: row.file.fileId };
    default: {
      if ([...key].length !== 1) return null;
      const k = key.toLocaleLowerCase();
      for (let i = 1; i <= rows.length; i++) {
        const j = (at + i) % rows.length;
        const r = rows[j];
        const name = r.kind === 'folder' ? r.folder.name : fileLabel(r.file);
        if (name.toLocaleLowerCase().startsWith(k)) return { focus: j };
      }
      return null;
    }
  }
}

export const ROW_HEIGHT = 36;
export const OVERSCAN = 12;
export const VIRTUAL_FROM = 200;

/** Rows to draw for a scroll position: all up to 200 rows, else the visible ones and 12 either side. */
export function rowWindow(count: number, scrollTop: number, viewport: number): { start: number; end: number } {
  if (count <= VIRTUAL_FROM) return { start: 0, end: count };
  const top = Math.min(Math.max(0, scrollTop), Math.max(0, count * ROW_HEIGHT - viewport));
  const first = Math.floor(top / ROW_HEIGHT);
  const last = Math.ceil((top + viewport) / ROW_HEIGHT);
  return { start: Math.max(0, first - OVERSCAN), end: Math.min(count, last + OVERSCAN) };
}

export const FILE_REASONS: Record<string, string> = {
  dead_lettered: 'Reading kept failing',
  empty: 'No text found',
  encrypted: 'Password-protected',
  ocr_timeout: 'Scanning took too long',
  timeout: 'Took too long',
  too_large: 'Too large to read',
  unreadable: 'Couldn’t be read',
  unsupported: 'Type not supported',
  upload_incomplete: 'Upload didn’t finish',
};

export const FILE_STATUS_LABELS: Record<string, string> = {
  ready: 'Ready', extracting: 'Reading', uploading: 'Uploading', failed: 'Couldn’t read', unsupported: 'Unsupported',
};

export function fileBadge(f: SetFile): { text: string; tone: 'positive' | 'secondary' | 'warning' | 'neutral' } {
  const tone = f.status === 'ready' ? 'positive' : f.status === 'failed' ? 'warning' : f.status === 'unsupported' ? 'neutral' : 'secondary';
  const text = (f.reason && FILE_REASONS[f.reason]) || FILE_STATUS_LABELS[f.status] || f.status;
  return { text, tone };
}

export const FILTERS = ['all', 'ready', 'extracting', 'uploading', 'failed', 'unsupported'] as const;
export type SetFilter = (typeof FILTERS)[number];
export const FILTER_LABELS: Record<SetFilter, string> = {
  all: 'All', ready: 'Ready', extracting: 'Reading', uploading: 'Uploading', failed: 'Couldn’t read', unsupported: 'Unsupported',
};

/** Filters offered: "all", the current one, and any with a count above 0. */
export function offeredFilters(counts: SetCounts | null | undefined, current: SetFilter): Array<{ value: SetFilter; count: number }> {
  const c = counts ?? { total: 0, ready: 0, extracting: 0, uploading: 0, failed: 0, unsupported: 0, duplicates: 0 };
  return FILTERS.map((value) => ({ value, count: value === 'all' ? c.total : c[value] }))
    .filter((f) => f.value === 'all' || f.value === current || f.count > 0);
}
