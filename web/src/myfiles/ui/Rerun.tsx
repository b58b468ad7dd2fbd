// "Do it again": the dialog with its optional note, the "run as my own
// request" question, the refusals in words, and following the run every 3 s
// until the new version lands, the run fails, or it settles for over 90 s.
import { useEffect, useRef, useState } from 'react';
import { ApiServerError } from '../../gateway/errors';
import { queryClient } from '../../gateway/queryClient';
import { Button } from '../../kit/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../../kit/Dialog';
import { Field } from '../../kit/Field';
import { Textarea } from '../../kit/Input';
import { Hint } from '../../kit/Tooltip';
import { toast } from '../../lib/toast';
import { fetchRevisions, fileActions } from '../data';
import {
  FOLLOW_EVERY_MS, followStep, followText, INSTRUCTION_MAX, NOTE_MAX, rerunBody, rerunState, type FilePermissions, type FollowState,
} from '../model';

/** The clock the following reads; tests replace it through the page's own timers. */
const clock = { now: () => Date.now() };

type Ask = { kind: 'again' } | { kind: 'own'; askedBy: string; previous: string | null };

export function RerunButton({ fileId, version, perms, onLanded }: { fileId: string; version: number; perms: FilePermissions | null; onLanded: () => void }) {
  const state = rerunState(perms);
  const [ask, setAsk] = useState<Ask | null>(null);
  const [note, setNote] = useState('');
  const [instruction, setInstruction] = useState('');
  const [phase, setPhase] = useState<'idle' | 'starting' | 'following'>('idle');
  const [text, setText] = useState<string | null>(null);
  const follow = useRef<{ stop: boolean } | null>(null);
  const lastBase = useRef<number | null>(null);
  useEffect(() => () => { if (follow.current) follow.current.stop = true; }, []);
  useEffect(() => {
    if (state.kind === 'in_flight' && phase === 'idle' && lastBase.current !== version) void track(null, fileId, version);
    // Following starts once when the file is known to be in flight.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state.kind]);
  if (state.kind === 'hidden') return null;

  const track = async (runId: string | null, rootFileId: string, baseVersion: number) => {
    if (follow.current) follow.current.stop = true;
    const me = { stop: false };
    follow.current = me;
    lastBase.current = baseVersion;
    setPhase('following');
    let s: FollowState = { phase: 'working', settlingSince: null, headVersion: null };
    setText(followText(s, runId !== null));
    for (;;) {
      await new Promise((r) => setTimeout(r, FOLLOW_EVERY_MS));
      if (me.stop) return;
      let status: string | null = null;
      let head: number | null = null;
      try {
        if (runId) {
          const r = await fileActions.run(runId);
          status = r?.run?.status ?? r?.status ?? null;
        }
        const revs = await fetchRevisions(rootFileId, 1);
        head = revs.items.find((x) => x.isHead)?.version ?? revs.items[0]?.version ?? null;
      } catch {
        // a failed read leaves the phase as it was; the next read tries again
      }
      if (me.stop) return;
      s = followStep(s, baseVersion, status, head, clock.now());
      setText(followText(s, runId !== null));
      if (s.phase === 'landed' || s.phase === 'failed' || s.phase === 'stalled') {
        setPhase('idle');
        if (s.phase === 'landed') {
          onLanded();
          void queryClient.invalidateQueries({ queryKey: ['artifacts'] });
        }
        return;
      }
    }
  };

  const send = async (withInstruction: boolean) => {
    setPhase('starting');
    try {
      const answer = await fileActions.rerun(fileId, rerunBody(version, note, withInstruction ? instruction : undefined));
      setAsk(null);
      void track(answer.runId ?? null, answer.rootFileId ?? fileId, answer.baseVersion ?? version);
    } catch (e) {
      setPhase('idle');
      const err = e instanceof ApiServerError ? e : null;
      const details = (err?.details ?? {}) as { askedBy?: unknown; instruction?: unknown; headVersion?: unknown };
      if (err?.status === 409 && err.code === 'source_not_yours') {
        const previous = typeof details.instruction === 'string' && details.instruction.trim() !== '' ? details.instruction : null;
        setInstruction(previous ?? '');
        setAsk({ kind: 'own', askedBy: typeof details.askedBy === 'string' && details.askedBy !== '' ? details.askedBy : 'someone else', previous });
        return;
      }
      setAsk(null);
      if (err?.status === 409 && err.code === 'rerun_in_flight') return void track(null, fileId, version);
      let message = 'Couldn’t start the agent. Try again.';
      if (err?.status === 409 && err.code === 'head_moved') {
        message = typeof details.headVersion === 'number'
          ? `This file changed while you were looking. It is now at v${details.headVersion}. Try again on the newest version.`
          : 'This file changed while you were looking. Try again on the newest version.';
      } else if (err?.status === 422 && err.code === 'not_rerunnable') message = 'This file was not made by an agent run, so there is nothing to run again.';
      else if (err?.status === 422 && err.code === 'agent_unavailable') message = 'The agent that made this file is no longer available.';
      else if (err?.status === 403) message = err.message || 'You can’t direct the agent that made this file. Ask its owner to share it with you.';
      else if (err?.status === 404) message = 'This file was moved or deleted.';
      if (err && [403, 404, 409, 422].includes(err.status)) void queryClient.invalidateQueries({ queryKey: ['artifacts'] });
      toast('error', message);
    }
  };

  const disabled = state.kind === 'disabled' || phase !== 'idle';
  const label = phase === 'starting' ? 'Starting' : phase === 'following' ? 'Working' : 'Do it again';
  const hint = state.kind === 'disabled' ? state.reason : 'Ask the agent to make this again, the same way as last time.';
  return (
    <div className="flex flex-col items-end gap-1">
      <Hint label={hint}>
        <span tabIndex={disabled ? 0 : -1}>
          <Button size="sm" variant="outline" disabled={disabled} onClick={() => { setNote(''); setAsk({ kind: 'again' }); }}>{label}</Button>
        </span>
      </Hint>
      {text && <p role="status" data-slot="rerun-status" className="text-[0.75rem] text-text-secondary">{text}</p>}
      <Dialog open={ask !== null} onOpenChange={(o) => !o && setAsk(null)}>
        <DialogContent>
          {ask?.kind === 'again' && (
            <>
              <DialogTitle>Do it again like last time?</DialogTitle>
              <DialogDescription>The agent repeats what it did last time, using your connections. The result is saved as the next version.</DialogDescription>
              <div className="mt-4">
                <Field label="Anything different this time? (optional)" hint={`${note.length} of ${NOTE_MAX}`}>
                  <Textarea maxLength={NOTE_MAX} placeholder="For example: use this month’s numbers" value={note} onChange={(e) => setNote(e.target.value)} />
                </Field>
              </div>
              <DialogFooter>
                <Button variant="ghost" onClick={() => setAsk(null)}>Cancel</Button>
                <Button disabled={phase === 'starting'} onClick={() => void send(false)}>Do it again</Button>
              </DialogFooter>
            </>
          )}
          {ask?.kind === 'own' && (
            <>
              <DialogTitle>Run this as your own request?</DialogTitle>
              <DialogDescription>
                {ask.previous
                  ? `Last time ${ask.askedBy} asked for this. If you go on, it runs as your request, using your connections.`
                  : `Last time ${ask.askedBy} asked for this, and you can’t see their words. Say what you want, and it runs as your request.`}
              </DialogDescription>
              <div className="mt-4">
                <Field label={ask.previous ? `Last time ${ask.askedBy} asked:` : 'What should the agent do?'} error={instruction.trim() === '' ? 'Write what the agent should do.' : null}>
                  <Textarea maxLength={INSTRUCTION_MAX} placeholder={ask.previous ? undefined : 'Say what you want the agent to make'} value={instruction} onChange={(e) => setInstruction(e.target.value)} />
                </Field>
              </div>
              <DialogFooter>
                <Button variant="ghost" onClick={() => setAsk(null)}>Cancel</Button>
                <Button disabled={instruction.trim() === '' || phase === 'starting'} onClick={() => void send(true)}>Run as my request</Button>
              </DialogFooter>
            </>
          )}
        </DialogContent>
      </Dialog>
    </div>
  );
}
