// Review blocks of a version 2 report: a table of documents (rows) against
// typed questions (columns), its datasets and limits, and how each answer
// reads. A value is checked against its column's type before it is shown.

export const REVIEW_CAP_PER_REPORT = 8;
export const INLINE_COLUMN_CAP = 24;
export const INLINE_CELL_CAP = 1_000;

const IDENT = /^[a-z][a-z0-9_]*$/;
export const COLUMN_TYPES = ['text', 'verbatim', 'yes_no', 'number', 'date', 'tag', 'tags', 'list', 'manual'] as const;
export type ColumnType = (typeof COLUMN_TYPES)[number];

export interface ReviewColumn {
  key: string;
  label?: string;
  type: ColumnType;
  prompt?: string;
  options?: string[];
  depends_on?: string[];
}
export interface ReviewRow {
  _key: string;
  _files?: number[];
  _group?: string;
}
export interface ReviewDataset {
  files: string[];
  fileNames?: string[];
  rows?: ReviewRow[];
  cells?: Record<string, unknown>;
  chunks?: Array<{ ref: string; from: string; to: string }>;
}

export class ReviewIssue extends Error {
  constructor(readonly path: string, message: string) {
    super(message);
  }
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function checkReviewDataset(d: Record<string, unknown>, path: string): void {
  if (!Array.isArray(d.files) || d.files.length > 1_000 || !d.files.every((f) => typeof f === 'string' && /^(att|fil)_[A-Za-z0-9_-]+$/.test(f))) {
    throw new ReviewIssue(`${path}.files`, 'expected at most 1000 attachment or file ids');
  }
  if (d.chunks !== undefined) {
    if (!Array.isArray(d.chunks) || d.chunks.length < 1 || d.chunks.length > 1_000) throw new ReviewIssue(`${path}.chunks`, 'expected 1 to 1000 chunks');
    d.chunks.forEach((c, i) => {
      if (!isObj(c) || typeof c.ref !== 'string' || c.ref.length < 1 || c.ref.length > 80 || typeof c.from !== 'string' || typeof c.to !== 'string') {
        throw new ReviewIssue(`${path}.chunks.${i}`, 'a chunk is a ref of at most 80 characters with the row keys it runs from and to');
      }
    });
    return;
  }
  if (!Array.isArray(d.rows)) throw new ReviewIssue(`${path}.rows`, 'expected a list of rows');
  const keys = new Set<string>();
  d.rows.forEach((r, i) => {
    const p = `${path}.rows.${i}`;
    if (!isObj(r) || typeof r._key !== 'string' || !IDENT.test(r._key) || r._key.length > 23) throw new ReviewIssue(`${p}._key`, 'a row key is a lowercase identifier of at most 23 characters');
    if (keys.has(r._key)) throw new ReviewIssue(`${p}._key`, 'row keys are unique');
    keys.add(r._key);
    if (r._files !== undefined && (!Array.isArray(r._files) || r._files.length > 8 || !r._files.every((n) => Number.isInteger(n) && n >= 0 && n < (d.files as unknown[]).length))) {
      throw new ReviewIssue(`${p}._files`, 'a row names at most 8 of the dataset\'s files by index');
    }
    if (r._group !== undefined && (typeof r._group !== 'string' || r._group.length < 1 || r._group.length > 80)) throw new ReviewIssue(`${p}._group`, 'a group is 1 to 80 characters');
  });
  if (d.cells !== undefined && (!isObj(d.cells) || Object.keys(d.cells).length > INLINE_CELL_CAP)) throw new ReviewIssue(`${path}.cells`, `at most ${INLINE_CELL_CAP} cells inline`);
}

const ISO_DATE = /^\d{4}(-\d{2}(-\d{2})?)?$/;

/** Why a value does not fit its column, or null when it does. */
export function cellIssue(column: ReviewColumn, value: unknown): string | null {
  if (value === null || value === undefined) return null;
  switch (column.type) {
    case 'yes_no':
      return typeof value === 'boolean' ? null : 'a yes_no column takes true, false or null';
    case 'number':
      return typeof value === 'number' && Number.isFinite(value) ? null : 'a number column takes a number or null';
    case 'date':
      return typeof value === 'string' && ISO_DATE.test(value) ? null : 'a date column takes an ISO date (YYYY-MM-DD, YYYY-MM or YYYY) or null';
    case 'tag':
      return typeof value === 'string' && (column.options ?? []).includes(value) ? null : 'a tag column takes one of its options or null';
    case 'tags':
      return Array.isArray(value) && value.every((v) => typeof v === 'string' && (column.options ?? []).includes(v)) ? null : 'a tags column takes a list of its options or null';
    case 'list':
      return Array.isArray(value) && value.every((v) => typeof v === 'string') ? null : 'a list column takes a list of texts or null';
    case 'manual':
      return 'a manual column is filled by people, not in the report';
    default:
      return typeof value === 'string' ? null : `a ${column.type} column takes text or null`;
  }
}

/** Checks a review block against its dataset. */
export function checkReviewBlock(b: Record<string, unknown>, d: ReviewDataset, path: string): void {
  if (b.instructions !== undefined && (typeof b.instructions !== 'string' || b.instructions.length > 4_000)) throw new ReviewIssue(`${path}.instructions`, 'instructions are at most 4000 characters');
  if (b.language !== undefined && (typeof b.language !== 'string' || !/^[a-zA-Z]{2,3}(-[a-zA-Z0-9]{2,8})*$/.test(b.language))) throw new ReviewIssue(`${path}.language`, 'expected a BCP-47 language tag');
  if (!isObj(b.run) || typeof b.run.at !== 'string' || Number.isNaN(Date.parse(b.run.at))) throw new ReviewIssue(`${path}.run.at`, 'expected the ISO date-time of the run');
  const columns = b.columns as unknown[];
  const byKey = new Map<string, ReviewColumn>();
  columns.forEach((c, i) => {
    const p = `${path}.columns.${i}`;
    if (!isObj(c) || typeof c.key !== 'string' || !IDENT.test(c.key)) throw new ReviewIssue(`${p}.key`, 'expected a lowercase identifier');
    if (byKey.has(c.key)) throw new ReviewIssue(`${p}.key`, 'column keys are unique');
    if (!COLUMN_TYPES.includes(c.type as ColumnType)) throw new ReviewIssue(`${p}.type`, 'is not one of the allowed values');
    if ((c.type === 'tag' || c.type === 'tags') && (!Array.isArray(c.options) || c.options.length === 0 || !c.options.every((o) => typeof o === 'string'))) {
      throw new ReviewIssue(`${p}.options`, 'a tag column lists its options');
    }
    if (c.depends_on !== undefined && (!Array.isArray(c.depends_on) || !c.depends_on.every((k) => typeof k === 'string'))) throw new ReviewIssue(`${p}.depends_on`, 'expected column keys');
    byKey.set(c.key, c as unknown as ReviewColumn);
  });
  // depends_on names columns of this review and never leads back to itself.
  const state = new Map<string, 1 | 2>();
  const visit = (key: string, trail: string) => {
    if (state.get(key) === 2) return;
    if (state.get(key) === 1) throw new ReviewIssue(`${path}.columns`, `depends_on runs in a cycle through "${key}"`);
    state.set(key, 1);
    for (const dep of byKey.get(key)?.depends_on ?? []) {
      if (!byKey.has(dep)) throw new ReviewIssue(`${trail}.depends_on`, `names a column the review does not have ("${dep}")`);
      visit(dep, trail);
    }
    state.set(key, 2);
  };
  columns.forEach((c, i) => visit((c as ReviewColumn).key, `${path}.columns.${i}`));
  if (d.chunks) return;
  if (columns.length > INLINE_COLUMN_CAP) throw new ReviewIssue(`${path}.columns`, `an inline review has at most ${INLINE_COLUMN_CAP} columns; chunk a wider one`);
  const answered = [...byKey.values()].filter((c) => c.type !== 'manual').length;
  const rows = d.rows ?? [];
  if (rows.length * answered > INLINE_CELL_CAP) throw new ReviewIssue(`${path}.data`, `an inline review has at most ${INLINE_CELL_CAP} cells; chunk a larger one`);
  const rowKeys = new Set(rows.map((r) => r._key));
  for (const [key, value] of Object.entries(d.cells ?? {})) {
    const dot = key.indexOf('.');
    const row = key.slice(0, dot);
    const column = byKey.get(key.slice(dot + 1));
    if (dot < 1 || !rowKeys.has(row) || !column) throw new ReviewIssue(`data.cells.${key}`, 'a cell is keyed "<rowKey>.<columnKey>" of this review');
    const issue = cellIssue(column, value);
    if (issue) throw new ReviewIssue(`data.cells.${key}`, issue);
  }
}

/** How an answer reads in the table. */
export function answerText(column: ReviewColumn, value: unknown): string {
  if (value === null || value === undefined) return '—';
  if (column.type === 'yes_no') return value ? 'Yes' : 'No';
  if (Array.isArray(value)) return value.join(', ');
  return String(value);
}

/** The rows in their groups, in the order the groups first appear. */
export function groupRows(rows: readonly ReviewRow[]): Array<{ group: string | null; rows: ReviewRow[] }> {
  const out: Array<{ group: string | null; rows: ReviewRow[] }> = [];
  for (const r of rows) {
    const g = r._group ?? null;
    let at = out.find((x) => x.group === g);
    if (!at) out.push((at = { group: g, rows: [] }));
    at.rows.push(r);
  }
  return out;
}

// Manual columns: what people enter is kept in the review's state document
// (shared scope), one entry per cell keyed like the report's cells.
export const MANUAL_SCOPE = 'shared' as const;
export const MANUAL_TEXT_CAP = 1_024;
export const manualEntryKey = (rowKey: string, columnKey: string) => `${rowKey}.${columnKey}`;

/** The write an edited manual cell makes: blank clears it; over the cap (characters or UTF-8 bytes) is refused. */
export function manualEdit(rowKey: string, columnKey: string, typed: string):
  { ok: true; op: { op: 'set'; entryKey: string; value: string } | { op: 'delete'; entryKey: string } } | { ok: false; reason: string } {
  const entryKey = manualEntryKey(rowKey, columnKey);
  // NUL and unpaired surrogates are not storable.
  const text = typed.split('\u0000').join('').replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '').trim();
  if (text === '') return { ok: true, op: { op: 'delete', entryKey } };
  if (text.length > MANUAL_TEXT_CAP || new TextEncoder().encode(text).length > MANUAL_TEXT_CAP) return { ok: false, reason: `An answer is at most ${MANUAL_TEXT_CAP} characters.` };
  return { ok: true, op: { op: 'set', entryKey, value: text } };
}

/** The text a manual cell shows from its state entry (texts only; anything else reads as none). */
export const manualText = (entries: Record<string, unknown> | undefined, rowKey: string, columnKey: string): string => {
  const v = entries?.[manualEntryKey(rowKey, columnKey)];
  return typeof v === 'string' ? v : '';
};

// Chunked reviews: each chunk is an artifact of its own, {"v": 2, "chunk": …},
// holding the rows from one row key to another and their answers.
export const CHUNK_BYTE_CAP = 262_144;
export const CHUNK_CELL_CAP = 10_000;

/** The rows and answers of one chunk, checked against the review's columns and files. */
export function readReviewChunk(source: string, columns: readonly ReviewColumn[], parent: ReviewDataset, expected: { from: string; to: string }): ReviewDataset {
  const bytes = new TextEncoder().encode(source).length;
  if (bytes > CHUNK_BYTE_CAP) throw new ReviewIssue('chunk', `a chunk is at most ${CHUNK_BYTE_CAP} bytes; this one is ${bytes}`);
  let parsed: unknown;
  try {
    parsed = JSON.parse(source);
  } catch {
    throw new ReviewIssue('chunk', 'the chunk is not valid JSON');
  }
  if (!isObj(parsed) || parsed.v !== 2 || !isObj(parsed.chunk)) throw new ReviewIssue('chunk', 'expected {"v": 2, "chunk": {…}}');
  const c = parsed.chunk;
  const data = { files: parent.files, rows: c.rows, cells: c.cells ?? {} } as Record<string, unknown>;
  if (isObj(data.cells) && Object.keys(data.cells).length > CHUNK_CELL_CAP) throw new ReviewIssue('chunk.cells', `a chunk holds at most ${CHUNK_CELL_CAP} cells`);
  try {
    checkReviewDataset({ ...data, cells: {} }, 'chunk');
  } catch (e) {
    throw e instanceof ReviewIssue ? e : new ReviewIssue('chunk', String(e));
  }
  const rows = data.rows as ReviewRow[];
  if (rows.length === 0 || rows[0]._key !== expected.from || rows[rows.length - 1]._key !== expected.to) {
    throw new ReviewIssue('chunk.rows', `the chunk should run from "${expected.from}" to "${expected.to}"`);
  }
  const byKey = new Map(columns.map((col) => [col.key, col]));
  const rowKeys = new Set(rows.map((r) => r._key));
  for (const [key, value] of Object.entries(data.cells as Record<string, unknown>)) {
    const dot = key.indexOf('.');
    const column = byKey.get(key.slice(dot + 1));
    if (dot < 1 || !rowKeys.has(key.slice(0, dot)) || !column) throw new ReviewIssue(`chunk.cells.${key}`, 'a cell is keyed "<rowKey>.<columnKey>" of this chunk');
    const issue = cellIssue(column, value);
    if (issue) throw new ReviewIssue(`chunk.cells.${key}`, issue);
  }
  return { files: parent.files, fileNames: parent.fileNames, rows, cells: data.cells as Record<string, unknown> };
}
