// One integration: about, its connected accounts with rename, refresh and
// disconnect, and the offer to let an agent watch it.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { ArrowLeft } from 'lucide-react';
import { queryClient } from '../../gateway/queryClient';
import { ApiServerError } from '../../gateway/errors';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { ConfirmDialog, Dialog, DialogContent, DialogFooter, DialogTitle, DialogDescription } from '../../kit/Dialog';
import { EmptyState } from '../../kit/EmptyState';
import { Field } from '../../kit/Field';
import { Input } from '../../kit/Input';
import { Skeleton } from '../../kit/Skeleton';
import { toast } from '../../lib/toast';
import { useTitle } from '../../views/useTitle';
import {
  connectMode, detailSections, displayState, handleFromName, LOCAL_SERVERS_SLUG, refreshSummary, STATE_TEXT, watchedThing,
  type CatalogueEntry, type Connection,
} from '../catalogue';
import { catalogueKey, disconnect, entryKey, fetchEntry, refreshCapabilities, renameConnection } from '../data';
import { CapabilitiesBrowser } from './CapabilitiesBrowser';
import { WatchOffer } from './WatchOffer';

const PRIVATE_SLUGS = new Set(['mercury', 'neon']);

const dateText = (iso?: string | null) => {
  const at = iso ? Date.parse(iso) : NaN;
  return Number.isNaN(at) ? '' : new Date(at).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
};

export function IntegrationDetail({ slug, entry: listed, onBack, onConnect, busy }: {
  slug: string; entry?: CatalogueEntry; onBack: () => void; onConnect: (e: CatalogueEntry) => void; busy: boolean;
}) {
  const detail = useQuery({ queryKey: entryKey(slug), queryFn: () => fetchEntry(slug) });
  const entry = detail.data ?? listed;
  useTitle(entry?.displayName ?? 'Integrations');
  const [renaming, setRenaming] = useState<Connection | null>(null);
  const [leaving, setLeaving] = useState<Connection | null>(null);
  const [hidden, setHidden] = useState<Set<string>>(new Set());

  if (!entry) {
    if (detail.isError)
      return <EmptyState alert title="Couldn't load integrations" text="Check your connection and try again." action={<Button onClick={() => void detail.refetch()}>Try again</Button>} />;
    return <Skeleton className="h-40" />;
  }
  const sections = detailSections(entry);
  const state = displayState(entry);
  const connections = (entry.connections ?? []).filter((c) => !hidden.has(c.id));
  const canConnect = connectMode(entry) !== 'none' || entry.authMechanism === 'api_key';

  const refresh = async (c: Connection) => {
    try {
      toast('success', refreshSummary(await refreshCapabilities(c.id)));
      void queryClient.invalidateQueries({ queryKey: entryKey(slug) });
    } catch {
      toast('error', 'Couldn’t refresh capabilities. Please try again.');
    }
  };
  const remove = async () => {
    const c = leaving;
    setLeaving(null);
    if (!c) return;
    setHidden(new Set([...hidden, c.id]));
    try {
      await disconnect(c.id);
      await queryClient.invalidateQueries({ queryKey: ['integrations'] });
    } catch {
      setHidden((h) => new Set([...h].filter((x) => x !== c.id)));
      toast('error', 'Couldn\'t disconnect. Please try again.');
    }
  };

  return (
    <article data-slot="integration-detail" data-slug={slug} className="flex flex-col gap-5">
      <div>
        <Button variant="ghost" size="sm" onClick={onBack}><ArrowLeft className="size-4" aria-hidden="true" />Integrations</Button>
      </div>
      <header className="flex items-start justify-between gap-4">
        <div>
          <h2 className="flex items-center gap-2 text-lg font-semibold">
            {entry.displayName}
            {STATE_TEXT[state] && <Badge tone={state === 'connected' ? 'accent' : state === 'needs_reauth' ? 'warning' : 'outline'}>{STATE_TEXT[state]}</Badge>}
            {PRIVATE_SLUGS.has(slug) && <Badge tone="outline">Private</Badge>}
          </h2>
          {entry.tagline && <p className="text-text-secondary">{entry.tagline}</p>}
        </div>
        {canConnect && state !== 'coming_soon' && state !== 'deprecated' && (
          <Button disabled={busy} onClick={() => onConnect(entry)}>{connections.length > 0 ? 'Connect another account' : 'Connect'}</Button>
        )}
      </header>
      {entry.needsInstall && slug === 'github' && typeof entry.installUrl === 'string' && entry.installUrl.startsWith('https://') && (
        <p className="text-text-secondary">The app is not installed on your organization yet. <Button variant="link" asChild><a href={entry.installUrl} target="_blank" rel="noreferrer noopener">Install on org</a></Button></p>
      )}
      {sections.includes('accounts') && (
        <section aria-label="Connected accounts" className="flex flex-col gap-2">
          <h3 className="font-medium">Connected accounts</h3>
          {connections.length === 0 && <p className="text-text-secondary">No accounts connected yet.</p>}
          <ul className="flex flex-col gap-2">
            {connections.map((c) => (
              <li key={c.id} data-slot="connection-row" className="flex items-center gap-3 rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface px-3 py-2">
                <div className="min-w-0 flex-1">
                  <p className="flex items-center gap-2 font-medium">
                    {c.displayLabel || entry.displayName}
                    {slug === LOCAL_SERVERS_SLUG && <Badge tone="outline">Local</Badge>}
                    {c.status === 'needs_reauth' && <Badge tone="warning">Sign-in expired</Badge>}
                  </p>
                  <p className="text-[0.8125rem] text-text-secondary">
                    {[c.externalAccountLabel ? `Connected as ${c.externalAccountLabel}` : null, c.handle ? `Agents use @${c.handle}` : null, c.createdAt ? `Added ${dateText(c.createdAt)}` : null].filter(Boolean).join(' · ')}
                  </p>
                </div>
                <Button size="sm" variant="ghost" onClick={() => setRenaming(c)}>Rename</Button>
                <Button size="sm" variant="ghost" onClick={() => void refresh(c)}>Refresh capabilities</Button>
                <Button size="sm" variant="ghost" onClick={() => setLeaving(c)}>Disconnect</Button>
              </li>
            ))}
          </ul>
          {connections.filter((c) => c.status === 'active').slice(0, 1).map((c) => (
            <WatchOffer key={c.id} connection={c} what={watchedThing(slug)} />
          ))}
        </section>
      )}
      {sections.includes('capabilities') && connections.length > 0 && <CapabilitiesBrowser entry={entry} connectionId={(connections.find((c) => c.status === 'active') ?? connections[0]).id} />}
      {renaming && <RenameDialog connection={renaming} entry={entry} onClose={() => setRenaming(null)} />}
      <ConfirmDialog open={leaving !== null} onOpenChange={(o) => !o && setLeaving(null)} title="Disconnect integration?"
        description={`Agents will lose access to ${entry.displayName}. You can reconnect at any time.`} confirmLabel="Disconnect" destructive onConfirm={() => void remove()} />
    </article>
  );
}

function RenameDialog({ connection, entry, onClose }: { connection: Connection; entry: CatalogueEntry; onClose: () => void }) {
  const [name, setName] = useState(connection.displayLabel ?? entry.displayName);
  const [handle, setHandle] = useState(connection.handle ?? handleFromName(connection.displayLabel ?? entry.displayName));
  const [edited, setEdited] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    try {
      await renameConnection(connection.id, { displayLabel: name.trim(), handle });
      await queryClient.invalidateQueries({ queryKey: ['integrations'] });
      void queryClient.invalidateQueries({ queryKey: catalogueKey });
      onClose();
    } catch (e) {
      setError(e instanceof ApiServerError && e.status === 409 ? 'That handle is already in use. Pick another.' : 'Couldn’t save. Please try again.');
    }
  };
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent>
        <DialogTitle>Rename connection</DialogTitle>
        <DialogDescription>{`Agents use ${entry.displayName} through this handle.`}</DialogDescription>
        <form className="mt-4 flex flex-col gap-3" onSubmit={(e) => { e.preventDefault(); void save(); }}>
          <Field label="Name">
            <Input value={name} onChange={(e) => { setName(e.target.value); if (!edited) setHandle(handleFromName(e.target.value)); }} />
          </Field>
          <Field label="Agent handle" error={error}>
            <Input value={handle} onChange={(e) => { setEdited(true); setHandle(e.target.value); setError(null); }} />
          </Field>
          <DialogFooter>
            <Button variant="ghost" onClick={onClose}>Cancel</Button>
            <Button type="submit">Save</Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
