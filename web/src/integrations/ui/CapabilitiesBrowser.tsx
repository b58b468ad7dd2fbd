// What a connected integration lets agents do: its tools, resources and
// prompts, searched and paged.
import { useState } from 'react';
import { McpAppFrame } from '../../artifacts/McpAppFrame';
import { Badge } from '../../kit/Badge';
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '../../kit/Dialog';
import { Button } from '../../kit/Button';
import { Input } from '../../kit/Input';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '../../kit/Tabs';
import { CAPABILITY_KINDS, capabilityPage, capabilityRows, searchCapabilities, type CapabilityKind } from '../capabilityBrowser';
import type { CatalogueEntry } from '../catalogue';

const dateText = (iso: unknown) => {
  const at = typeof iso === 'string' ? Date.parse(iso) : NaN;
  return Number.isNaN(at) ? null : new Date(at).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
};

/** A tool's app view as a call would show it, before any call: no input and no result. */
function PreviewDialog({ connectionId, tool, onClose }: { connectionId: string | null; tool: string | null; onClose: () => void }) {
  return (
    <Dialog open={tool !== null} onOpenChange={(o) => { if (!o) onClose(); }}>
      <DialogContent data-slot="app-view-preview" className="max-w-2xl">
        <DialogTitle>{tool ? `${tool} view` : ''}</DialogTitle>
        <DialogDescription>A preview of the view agents show when they use this tool. It runs without any tool input.</DialogDescription>
        <div className="mt-4 min-h-40">{connectionId && tool && <McpAppFrame connectionId={connectionId} toolName={tool} input={{}} />}</div>
      </DialogContent>
    </Dialog>
  );
}

function KindList({ entry, kind, none, connectionId }: { entry: CatalogueEntry; kind: CapabilityKind; none: string; connectionId: string | null }) {
  const [previewing, setPreviewing] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [page, setPage] = useState(0);
  const all = capabilityRows(entry, kind);
  const found = searchCapabilities(all, query);
  const shown = capabilityPage(found, page);
  if (all.length === 0) return <p className="text-text-secondary">{none}.</p>;
  return (
    <div className="flex flex-col gap-2">
      <Input type="search" value={query} placeholder="Search" aria-label={`Search ${kind}`}
        onChange={(e) => { setQuery(e.target.value); setPage(0); }} />
      {found.length === 0 && <p className="text-text-secondary">No matches.</p>}
      <ul className="flex flex-col divide-y divide-line rounded-[calc(var(--wendral-radius)*1.25)] border border-line bg-surface">
        {shown.rows.map((r) => (
          <li key={r.key} data-slot="capability-row" className="flex flex-col gap-0.5 px-3 py-2">
            <div className="flex items-center justify-between gap-2">
              <p className="flex items-center gap-2 font-medium">{r.title}{r.readOnly && <Badge tone="outline">Read-only</Badge>}</p>
              {r.previewTool && connectionId && <Button size="sm" variant="ghost" aria-label={`Preview the view of ${r.title}`} onClick={() => setPreviewing(r.previewTool)}>Preview</Button>}
            </div>
            {r.description && <p className="text-[0.8125rem] text-text-secondary">{r.description}</p>}
            {r.identifier && <p className="text-[0.75rem] text-text-tertiary">Identifier <code className="font-mono">{r.identifier}</code></p>}
            {r.address && <p className="text-[0.75rem] text-text-tertiary">Resource address <code className="break-all font-mono">{r.address}</code></p>}
          </li>
        ))}
      </ul>
      <PreviewDialog connectionId={connectionId} tool={previewing} onClose={() => setPreviewing(null)} />
      {shown.range && (
        <div className="flex items-center justify-end gap-2 text-[0.8125rem] text-text-secondary">
          <span data-slot="capability-range">{shown.range}</span>
          {shown.pages > 1 && <>
            <Button size="sm" variant="ghost" disabled={shown.page === 0} onClick={() => setPage(shown.page - 1)}>Previous</Button>
            <Button size="sm" variant="ghost" disabled={shown.page >= shown.pages - 1} onClick={() => setPage(shown.page + 1)}>Next</Button>
          </>}
        </div>
      )}
    </div>
  );
}

export function CapabilitiesBrowser({ entry, connectionId }: { entry: CatalogueEntry; connectionId: string | null }) {
  const synced = dateText(entry.syncedAt);
  const version = typeof entry.mcpVersion === 'string' && entry.mcpVersion ? entry.mcpVersion : null;
  const meta = [synced ? `Synced ${synced}` : null, version ? `MCP ${version}` : null].filter(Boolean).join(' · ');
  return (
    <section aria-label="Capabilities" data-slot="capabilities-browser" className="flex flex-col gap-2">
      <div className="flex items-baseline justify-between gap-3">
        <h3 className="font-medium">Capabilities</h3>
        {meta && <span className="text-[0.8125rem] text-text-tertiary">{meta}</span>}
      </div>
      <Tabs defaultValue="tools">
        <TabsList>
          {CAPABILITY_KINDS.map((k) => <TabsTrigger key={k.kind} value={k.kind}>{`${k.label} ${capabilityRows(entry, k.kind).length}`}</TabsTrigger>)}
        </TabsList>
        {CAPABILITY_KINDS.map((k) => (
          <TabsContent key={k.kind} value={k.kind}><KindList entry={entry} kind={k.kind} none={k.none} connectionId={connectionId} /></TabsContent>
        ))}
      </Tabs>
    </section>
  );
}
