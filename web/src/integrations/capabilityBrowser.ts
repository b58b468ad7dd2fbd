// The capabilities browser of an integration: its tools, resources and
// prompts as rows, searched and shown a page at a time.
export type CapabilityKind = 'tools' | 'resources' | 'prompts';
export const CAPABILITY_KINDS: Array<{ kind: CapabilityKind; label: string; none: string }> = [
  { kind: 'tools', label: 'Tools', none: 'No tools' },
  { kind: 'resources', label: 'Resources', none: 'No resources' },
  { kind: 'prompts', label: 'Prompts', none: 'No prompts' },
];
export const CAPABILITY_PAGE = 10;

export interface CapabilityRow {
  key: string;
  title: string;
  description: string;
  /** The tool's or prompt's name agents call it by. */
  identifier: string | null;
  /** A resource's address. */
  address: string | null;
  readOnly: boolean;
  /** The tool whose app view previews this row: a tool with a "ui://" view, or the tool that shows this resource. */
  previewTool: string | null;
}

/** The "ui://" address of a tool's app view from its metadata, else null. */
function appViewUri(tool: Record<string, unknown>): string | null {
  const meta = tool._meta;
  const ui = typeof meta === 'object' && meta !== null ? (meta as Record<string, unknown>).ui : null;
  const uri = typeof ui === 'object' && ui !== null ? (ui as Record<string, unknown>).resourceUri : null;
  return typeof uri === 'string' && uri.startsWith('ui://') ? uri : null;
}

export const MCP_APP_MIME = 'text/html;profile=mcp-app';

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

/** The rows of one kind from the integration's record; entries without a name (or a resource without an address) are left out. */
export function capabilityRows(entry: Record<string, unknown>, kind: CapabilityKind): CapabilityRow[] {
  const raw = entry[kind];
  if (!Array.isArray(raw)) return [];
  const out: CapabilityRow[] = [];
  // Resources are previewed through the tool that shows them.
  const viewers = new Map<string, string>();
  if (kind === 'resources' && Array.isArray(entry.tools)) {
    for (const t of entry.tools) {
      if (typeof t !== 'object' || t === null) continue;
      const uri = appViewUri(t as Record<string, unknown>);
      const name = text((t as Record<string, unknown>).name);
      if (uri && name && !viewers.has(uri)) viewers.set(uri, name);
    }
  }
  for (const item of raw) {
    if (typeof item !== 'object' || item === null) continue;
    const r = item as Record<string, unknown>;
    const name = text(r.name);
    if (kind === 'resources') {
      const uri = text(r.uri);
      if (!uri) continue;
      const app = uri.startsWith('ui://') && text(r.mimeType).replace(/\s+/g, '').toLowerCase() === MCP_APP_MIME;
      out.push({ key: uri, title: text(r.title) || name || uri, description: text(r.description), identifier: null, address: uri, readOnly: false, previewTool: app ? viewers.get(uri) ?? null : null });
      continue;
    }
    if (!name) continue;
    const annotations = (typeof r.annotations === 'object' && r.annotations !== null ? r.annotations : {}) as Record<string, unknown>;
    out.push({
      key: name, title: text(r.title) || text(annotations.title) || name, description: text(r.description), identifier: name, address: null,
      readOnly: kind === 'tools' && annotations.readOnlyHint === true,
      previewTool: kind === 'tools' && appViewUri(r) ? name : null,
    });
  }
  return out;
}

/** Rows whose title, identifier, address or description hold the trimmed query (case ignored). */
export function searchCapabilities(rows: CapabilityRow[], query: string): CapabilityRow[] {
  const q = query.trim().toLowerCase();
  if (!q) return rows;
  return rows.filter((r) => [r.title, r.identifier, r.address, r.description].some((f) => f?.toLowerCase().includes(q)));
}

/** One page of rows (pages from 0, clamped to the last) and its "{start}–{end} of {total}". */
export function capabilityPage(rows: CapabilityRow[], page: number, size = CAPABILITY_PAGE) {
  const pages = Math.max(1, Math.ceil(rows.length / size));
  const at = Math.min(Math.max(0, Math.floor(page)), pages - 1);
  const shown = rows.slice(at * size, at * size + size);
  const start = shown.length ? at * size + 1 : 0;
  const end = at * size + shown.length;
  return { rows: shown, page: at, pages, range: rows.length ? `${start}–${end} of ${rows.length}` : '' };
}
