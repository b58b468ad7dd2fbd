// The artifact page's versions: the list with who made each, comparing two
// as a unified diff (or rendering both), and restoring an earlier one.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Button } from '../kit/Button';
import { ConfirmDialog } from '../kit/Dialog';
import { Notice } from '../kit/Notice';
import { Sheet, SheetContent } from '../kit/Sheet';
import { Spinner } from '../kit/Spinner';
import { Badge } from '../kit/Badge';
import { Checkbox } from '../kit/Checkbox';
import { cn } from '../kit/cn';
import { toast } from '../lib/toast';
import { useStore } from '../lib/store';
import { session } from '../session/session';
import { ArtifactFrame } from './ArtifactFrame';
import { compareVersions, fetchRevisionContent, fetchRevisions, restoreVersion, revisionAuthor, DIFF_HUNK_CAP, type RevisionRecord } from './versions';

const FIRST_SHOWN = 5;

export function VersionsPanel({ artifactId, open, onOpenChange, renderable }: { artifactId: string; open: boolean; onOpenChange: (open: boolean) => void; renderable: boolean }) {
  const me = useStore(session, (s) => s.member?.id ?? null);
  const queryClient = useQueryClient();
  const list = useQuery({ queryKey: ['artifacts', artifactId, 'revisions'], queryFn: () => fetchRevisions(artifactId), enabled: open, staleTime: 30_000 });
  const [all, setAll] = useState(false);
  const [picked, setPicked] = useState<number[]>([]);
  const [restoring, setRestoring] = useState<RevisionRecord | null>(null);
  const [busy, setBusy] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const head = list.data?.head ?? 0;
  const revisions = list.data?.revisions ?? [];
  const shown = all ? revisions : revisions.slice(0, FIRST_SHOWN);
  const toggle = (v: number) => setPicked((p) => (p.includes(v) ? p.filter((x) => x !== v) : [...p.slice(-1), v]));

  const restore = async () => {
    if (!restoring) return;
    setBusy(true);
    const outcome = await restoreVersion(artifactId, restoring.version, head);
    setBusy(false);
    setRestoring(null);
    if (outcome.ok) {
      toast('success', `Restored v${restoring.version} as v${outcome.version}.`);
      setRefusal(null);
      await queryClient.invalidateQueries({ queryKey: ['artifacts', artifactId] });
    } else {
      setRefusal(outcome.message);
      void list.refetch();
    }
  };

  return (
    <Sheet open={open} onOpenChange={onOpenChange}>
      <SheetContent side="right" title="Versions" className="w-[min(44rem,100vw)] max-w-none">
        <div data-slot="artifact-versions" className="flex min-h-0 flex-1 flex-col gap-3 overflow-auto p-4">
          <h2 className="text-[0.9375rem] font-semibold">Versions</h2>
          {list.isPending ? <p className="flex items-center gap-2 text-text-secondary"><Spinner />Loading versions…</p> : list.isError ? (
            <Notice tone="error" title="The versions couldn't be loaded." actions={<Button size="sm" variant="secondary" onClick={() => void list.refetch()}>Try again</Button>} />
          ) : (
            <>
              {refusal && <Notice tone="warning">{refusal}</Notice>}
              <ul className="flex flex-col divide-y divide-line rounded-[var(--wendral-radius)] border border-line">
                {shown.map((r) => (
                  <li key={r.version} data-slot="artifact-version" className="flex items-center gap-3 px-3 py-2">
                    <Checkbox aria-label={`Compare v${r.version}`} checked={picked.includes(r.version)} onCheckedChange={() => toggle(r.version)} />
                    <div className="min-w-0 flex-1">
                      <p className="flex items-center gap-2 font-medium">v{r.version}<Badge>{r.version === head ? 'Current' : 'Earlier revision'}</Badge></p>
                      <p className="text-[0.8125rem] text-text-secondary">{revisionAuthor(r, me)}{r.createdAt ? ` · ${new Date(r.createdAt).toLocaleString()}` : ''}</p>
                    </div>
                    {r.version !== head && <Button size="sm" variant="secondary" onClick={() => setRestoring(r)}>Restore this version</Button>}
                  </li>
                ))}
              </ul>
              {!all && revisions.length > FIRST_SHOWN && <Button size="sm" variant="ghost" className="self-start" onClick={() => setAll(true)}>Show earlier versions</Button>}
              {picked.length === 2 ? <Compare artifactId={artifactId} versions={[Math.min(...picked), Math.max(...picked)]} renderable={renderable} />
                : revisions.length > 1 ? <p className="text-[0.8125rem] text-text-tertiary">Pick two versions to compare them.</p> : null}
            </>
          )}
        </div>
      </SheetContent>
      {restoring && (
        <ConfirmDialog open onOpenChange={(o) => { if (!o && !busy) setRestoring(null); }} title={`Restore v${restoring.version}?`}
          description={`This creates v${head + 1} with the content of v${restoring.version}. v${head} stays in the history.`}
          confirmLabel="Restore this version" busy={busy} onConfirm={() => void restore()} />
      )}
    </Sheet>
  );
}

function Compare({ artifactId, versions: [from, to], renderable }: { artifactId: string; versions: [number, number]; renderable: boolean }) {
  const [both, setBoth] = useState(false);
  const texts = useQuery({
    queryKey: ['artifacts', artifactId, 'revisions', from, to, 'texts'],
    queryFn: () => Promise.all([fetchRevisionContent(artifactId, from), fetchRevisionContent(artifactId, to)]),
    staleTime: 300_000,
  });
  if (texts.isPending) return <p className="flex items-center gap-2 text-text-secondary"><Spinner />Comparing…</p>;
  if (texts.isError) return <Notice tone="error">These versions cannot be compared as text.</Notice>;
  const [a, b] = texts.data;
  const c = compareVersions(a, b);
  return (
    <section data-slot="artifact-compare" className="flex flex-col gap-2">
      <header className="flex items-center gap-2">
        <h3 className="flex-1 font-medium">v{from} → v{to}</h3>
        {renderable && a !== null && b !== null && <Button size="sm" variant="ghost" onClick={() => setBoth((x) => !x)}>Render both</Button>}
      </header>
      {c.kind === 'same' ? <p className="text-text-secondary">No differences.</p>
        : c.kind === 'binary' ? <p className="text-text-secondary">These versions cannot be compared as text.</p> : (
          <>
            {c.cut && <p className="text-[0.8125rem] text-text-tertiary">Showing the first {DIFF_HUNK_CAP} changes.</p>}
            <pre data-slot="artifact-diff" className="overflow-auto rounded-[var(--wendral-radius)] border border-line bg-deep p-3 font-mono text-[0.75rem] leading-relaxed">
              {c.hunks.map((h, i) => (
                <span key={i} className="block">
                  <span className="block text-text-tertiary">{h.header}</span>
                  {h.lines.map((l, k) => (
                    <span key={k} className={cn('block whitespace-pre-wrap', l.startsWith('+') && 'bg-positive/15 text-positive', l.startsWith('-') && 'bg-danger/15 text-danger')}>{l}</span>
                  ))}
                </span>
              ))}
            </pre>
          </>
        )}
      {both && a !== null && b !== null && (
        <div className="grid grid-cols-2 gap-2">
          <ArtifactFrame content={a} title={`v${from} preview`} />
          <ArtifactFrame content={b} title={`v${to} preview`} />
        </div>
      )}
    </section>
  );
}
