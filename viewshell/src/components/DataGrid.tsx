// DataGrid: sortable, filterable, paged rows for a view's tool data.
import { useMemo, useState, type ReactNode } from 'react';
import { clampInt, cx, formatNumber, isEmptyValue } from './util';

type Row = Record<string, unknown>;
type Direction = 'asc' | 'desc';

export interface GridColumn {
  key?: string;
  accessorKey?: string;
  header?: ReactNode;
  label?: ReactNode;
  align?: 'left' | 'right' | 'center';
  sortable?: boolean;
  render?: (row: Row, value: unknown) => ReactNode;
}

interface Column {
  key: string;
  header: ReactNode;
  align: 'left' | 'right' | 'center';
  sortable: boolean;
  render?: (row: Row, value: unknown) => ReactNode;
}

export interface DataGridProps {
  rows?: unknown[];
  data?: unknown[];
  columns?: GridColumn[];
  pageSize?: number;
  filterable?: boolean;
  sortable?: boolean;
  defaultSort?: { key: string; direction?: Direction };
  initialSort?: { key: string; direction?: Direction };
  empty?: ReactNode;
  emptyDetail?: ReactNode;
  className?: string;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function rank(v: unknown): number {
  if (typeof v === 'number' || typeof v === 'boolean' || v instanceof Date) return 0;
  if (typeof v === 'string') return 1;
  return 2;
}

/** Non-empty values only: numbers, booleans and dates, then texts, then the rest. */
function compareValues(a: unknown, b: unknown): number {
  const ra = rank(a);
  const rb = rank(b);
  if (ra !== rb) return ra - rb;
  if (ra === 0) return Number(a) - Number(b);
  if (ra === 1) return collator.compare(a as string, b as string);
  return collator.compare(JSON.stringify(a) ?? '', JSON.stringify(b) ?? '');
}

export function sortRows(rows: readonly Row[], key: string, direction: Direction): Row[] {
  const sign = direction === 'asc' ? 1 : -1;
  return rows
    .map((row, index) => ({ row, index }))
    .sort((x, y) => {
      const a = x.row[key];
      const b = y.row[key];
      const ea = isEmptyValue(a);
      const eb = isEmptyValue(b);
      if (ea || eb) return ea === eb ? x.index - y.index : ea ? 1 : -1;
      return sign * compareValues(a, b) || x.index - y.index;
    })
    .map((e) => e.row);
}

function asText(v: unknown): string {
  if (v instanceof Date) return Number.isNaN(v.getTime()) ? '' : v.toISOString();
  if (typeof v === 'object' && v !== null) return JSON.stringify(v) ?? '';
  return String(v ?? '');
}

export function cellText(v: unknown): string {
  if (isEmptyValue(v)) return '—';
  if (typeof v === 'boolean') return v ? 'Yes' : 'No';
  if (typeof v === 'number') return formatNumber(v);
  if (v instanceof Date) return Number.isNaN(v.getTime()) ? '—' : v.toISOString().slice(0, 10);
  if (typeof v === 'object') {
    const json = JSON.stringify(v) ?? '';
    return json.length > 60 ? json.slice(0, 59) + '…' : json;
  }
  return String(v);
}

function toColumns(given: GridColumn[] | undefined, rows: Row[], sortable: boolean): Column[] {
  const base: GridColumn[] = Array.isArray(given)
    ? given
    : rows.length > 0
      ? Object.keys(rows[0]).map((key) => ({ key }))
      : [];
  return base
    .map((c): Column | null => {
      const key = c.key ?? c.accessorKey;
      if (typeof key !== 'string') return null;
      const numeric = rows.every((r) => typeof r[key] === 'number' || isEmptyValue(r[key]));
      return {
        key,
        header: c.header ?? c.label ?? key,
        align: c.align ?? (numeric ? 'right' : 'left'),
        sortable: sortable && c.sortable !== false,
        render: typeof c.render === 'function' ? c.render : undefined,
      };
    })
    .filter((c): c is Column => c !== null);
}

const SORT_MARK: Record<'none' | Direction, string> = { none: '↕', asc: '↑', desc: '↓' };

export function DataGrid(props: DataGridProps) {
  const source = Array.isArray(props.rows) ? props.rows : Array.isArray(props.data) ? props.data : [];
  const rows = useMemo(
    () => source.filter((r): r is Row => typeof r === 'object' && r !== null),
    [source],
  );
  const sortable = props.sortable !== false;
  const columns = useMemo(() => toColumns(props.columns, rows, sortable), [props.columns, rows, sortable]);
  const pageSize = clampInt(props.pageSize, 10, 1, 500);
  const filterable = typeof props.filterable === 'boolean' ? props.filterable : rows.length > pageSize;
  const initial = props.defaultSort ?? props.initialSort;
  const [sort, setSort] = useState<{ key: string; direction: Direction } | null>(
    initial && typeof initial.key === 'string' ? { key: initial.key, direction: initial.direction === 'desc' ? 'desc' : 'asc' } : null,
  );
  const [query, setQuery] = useState('');
  const [page, setPage] = useState(0);

  const needle = query.trim().toLowerCase();
  const filtered = useMemo(
    () => (needle ? rows.filter((r) => columns.some((c) => asText(r[c.key]).toLowerCase().includes(needle))) : rows),
    [rows, columns, needle],
  );
  const ordered = useMemo(() => (sort ? sortRows(filtered, sort.key, sort.direction) : filtered), [filtered, sort]);
  const pages = Math.max(1, Math.ceil(ordered.length / pageSize));
  const current = Math.min(page, pages - 1);
  const shown = ordered.slice(current * pageSize, current * pageSize + pageSize);

  const onHeader = (key: string) => {
    setSort((s) => ({ key, direction: s && s.key === key && s.direction === 'asc' ? 'desc' : 'asc' }));
    setPage(0);
  };

  if (rows.length === 0) {
    return (
      <div data-slot="data-grid" className={cx('wv-data-grid', props.className)}>
        <div className="wv-data-grid-empty">
          <div className="wv-artifact-state-title">{props.empty ?? 'Nothing to show'}</div>
          {props.emptyDetail !== undefined && <div className="wv-artifact-state-detail">{props.emptyDetail}</div>}
        </div>
      </div>
    );
  }

  const filteredNote = needle ? ` (filtered from ${formatNumber(rows.length)})` : '';
  const status =
    pages > 1
      ? `${formatNumber(current * pageSize + 1)}–${formatNumber(current * pageSize + shown.length)} of ${formatNumber(ordered.length)}${filteredNote}`
      : `${formatNumber(ordered.length)} loaded ${ordered.length === 1 ? 'row' : 'rows'}${filteredNote}`;

  return (
    <div data-slot="data-grid" className={cx('wv-data-grid', props.className)}>
      {filterable && (
        <div className="wv-data-grid-filter">
          <input
            type="search"
            value={query}
            placeholder="Filter rows"
            aria-label="Filter rows"
            onChange={(e) => {
              setQuery(e.target.value);
              setPage(0);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                setQuery('');
                setPage(0);
              }
            }}
          />
          {query !== '' && (
            <button type="button" className="wv-data-grid-clear" aria-label="Clear filter" title="Clear filter" onClick={() => setQuery('')}>
              ×
            </button>
          )}
        </div>
      )}
      <div className="wv-table-container">
        <table className="wv-table">
          <thead>
            <tr>
              {columns.map((c) => {
                const dir = sort && sort.key === c.key ? sort.direction : 'none';
                return (
                  <th
                    key={c.key}
                    data-align={c.align}
                    aria-sort={dir === 'asc' ? 'ascending' : dir === 'desc' ? 'descending' : undefined}
                  >
                    {c.sortable ? (
                      <button type="button" className="wv-data-grid-sort" onClick={() => onHeader(c.key)}>
                        <span>{c.header}</span>
                        <span className="wv-data-grid-mark" data-active={dir !== 'none' ? 'true' : undefined}>
                          {SORT_MARK[dir]}
                        </span>
                      </button>
                    ) : (
                      c.header
                    )}
                  </th>
                );
              })}
            </tr>
          </thead>
          <tbody>
            {shown.length === 0 ? (
              <tr>
                <td colSpan={Math.max(1, columns.length)} className="wv-data-grid-nomatch">
                  {`No rows match “${query.trim()}”.`}
                </td>
              </tr>
            ) : (
              shown.map((row, i) => (
                <tr key={current * pageSize + i}>
                  {columns.map((c) => (
                    <td key={c.key} data-align={c.align} data-empty={isEmptyValue(row[c.key]) ? 'true' : undefined}>
                      {c.render ? c.render(row, row[c.key]) : cellText(row[c.key])}
                    </td>
                  ))}
                </tr>
              ))
            )}
          </tbody>
        </table>
      </div>
      <div className="wv-data-grid-foot">
        <span className="wv-data-grid-status">{status}</span>
        {pages > 1 && (
          <span className="wv-data-grid-pager">
            <button type="button" className="wv-button" data-variant="outline" data-size="sm" disabled={current === 0} onClick={() => setPage(current - 1)}>
              Previous
            </button>
            <span className="wv-data-grid-page">{`${current + 1} / ${pages}`}</span>
            <button type="button" className="wv-button" data-variant="outline" data-size="sm" disabled={current >= pages - 1} onClick={() => setPage(current + 1)}>
              Next
            </button>
          </span>
        )}
      </div>
    </div>
  );
}
