// The run detail drawer: what one run did, tool step by tool step, in its
// segments.
import { useQuery } from '@tanstack/react-query';
import { X } from 'lucide-react';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { Sheet, SheetContent } from '../../kit/Sheet';
import { fetchRun, fetchRunDetail, runDetailKey, runKey, TERMINAL_RUN } from '../work';

const formatMs = (ms: number | null | undefined) => (typeof ms !== 'number' ? null : ms < 1_000 ? `${ms} ms` : `${(ms / 1_000).toFixed(1)} s`);

export function RunDrawer({ runId, open, onOpenChange }: { runId: string; open: boolean; onOpenChange: (open: boolean) => void }) {
  const run = useQuery({ queryKey: runKey(runId), queryFn: () => fetchRun(runId), enabled: open });
  const finished = TERMINAL_RUN.includes(run.data?.status ?? '');
  const detail = useQuery({ queryKey: runDetailKey(runId), queryFn: () => fetchRunDetail(runId), enabled: open, refetchInterval: run.data && !finished ? 5_000 : false });
  return (
    <Sheet open={open} onOpenChange={onOpenChange}>
      <SheetContent side="right" title="Run details" className="w-96">
        <div data-slot="run-drawer" className="flex h-full min-h-0 flex-col">
          <header className="flex items-start gap-2 border-b border-line px-4 py-3">
            <div className="min-w-0 flex-1">
              <h2 className="font-semibold">Run details</h2>
              <p className="text-text-secondary">What this run did, step by step.</p>
              {detail.data && detail.data.legs > 1 && <p className="text-[0.75rem] text-text-tertiary">{detail.data.legs} run segments</p>}
            </div>
            <Button variant="ghost" size="icon-sm" aria-label="Close run detail" onClick={() => onOpenChange(false)}><X className="size-4" aria-hidden="true" /></Button>
          </header>
          <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3">
            {detail.isPending ? <p className="text-text-tertiary">Loading steps…</p> : detail.isError ? <p className="text-danger">Couldn't load the steps.</p> : detail.data.steps.length === 0 ? (
              <p className="text-text-tertiary">{finished ? 'No tool steps recorded for this run.' : 'Working…'}</p>
            ) : (
              <ol className="flex flex-col divide-y divide-line">
                {detail.data.steps.map((s, n) => (
                  <li key={s.id} data-slot="run-step" className="flex flex-col gap-0.5 py-2">
                    {detail.data.legs > 1 && (n === 0 || detail.data.steps[n - 1].leg !== s.leg) && <p className="text-[0.6875rem] uppercase tracking-wide text-text-tertiary">Segment {(s.leg ?? 0) + 1}</p>}
                    <div className="flex items-center gap-2">
                      <span className="min-w-0 flex-1 truncate font-mono text-[0.8125rem]">{s.toolName}</span>
                      {s.status && <Badge tone={s.status === 'error' || s.status === 'failed' ? 'warning' : 'neutral'}>{s.status}</Badge>}
                      {formatMs(s.durationMs) && <span className="text-[0.75rem] text-text-tertiary">{formatMs(s.durationMs)}</span>}
                    </div>
                    {s.summary && <p className="text-text-secondary">{s.summary}</p>}
                  </li>
                ))}
                {!finished && <li className="py-2 text-text-tertiary">Working…</li>}
              </ol>
            )}
          </div>
        </div>
      </SheetContent>
    </Sheet>
  );
}

