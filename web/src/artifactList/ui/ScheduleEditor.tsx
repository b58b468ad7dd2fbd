// "Keeps itself fresh": a live view's refresh schedule set from a phrase,
// its clarifying question, time zone, pause, resume, refresh now and stop.
import { useState } from 'react';
import { ApiServerError } from '../../gateway/errors';
import { queryClient } from '../../gateway/queryClient';
import { Button } from '../../kit/Button';
import { Select } from '../../kit/Select';
import { Textarea } from '../../kit/Input';
import { session } from '../../session/session';
import type { RefreshSchedule } from '../data';
import { detailKey, schedule as calls } from '../data';
import { scheduleErrorText, startZone, zoneChoices } from '../model';

const systemZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
const supported = typeof Intl.supportedValuesOf === 'function' ? () => Intl.supportedValuesOf('timeZone') : null;

export function ScheduleEditor({ artifactId, schedule, memberId }: { artifactId: string; schedule: RefreshSchedule | null; memberId: string | null }) {
  const [editing, setEditing] = useState(false);
  const [phrase, setPhrase] = useState('');
  const [question, setQuestion] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const someoneElse = !!schedule?.ownerHumanId && schedule.ownerHumanId !== memberId;
  const zone = startZone(schedule?.timezone, session.get().member?.timezone, systemZone());
  const zones = zoneChoices(zone, supported);
  const after = () => queryClient.invalidateQueries({ queryKey: ['artifacts'] });
  const fail = (e: unknown) => setStatus(scheduleErrorText(e instanceof ApiServerError ? e.status : null, e instanceof ApiServerError ? e.code : null));

  const save = async () => {
    setSaving(true);
    setStatus(null);
    try {
      const answer = await calls.set(artifactId, phrase.trim());
      if (!answer?.armed) setQuestion(answer?.clarifyingQuestion ?? 'When should this refresh?');
      else {
        setEditing(false);
        setQuestion(null);
        await after();
      }
    } catch (e) {
      fail(e);
    } finally {
      setSaving(false);
    }
  };
  const act = async (work: () => Promise<unknown>) => {
    setStatus(null);
    try {
      await work();
      await after();
      void queryClient.invalidateQueries({ queryKey: detailKey(artifactId) });
    } catch (e) {
      fail(e);
    }
  };
  const runNow = async () => {
    setStatus(null);
    try {
      const answer = await calls.runNow(artifactId);
      const o = answer?.outcome;
      if (o && o.outcome && o.outcome !== 'ok' && o.outcome !== 'refreshed') setStatus(o.code ? `Refresh failed: ${o.code}` : 'Refresh failed.');
      await after();
    } catch (e) {
      fail(e);
    }
  };

  return (
    <section data-slot="schedule-editor" aria-label="Keeps itself fresh" className="flex flex-col gap-1.5 rounded-[var(--wendral-radius)] border border-line p-2">
      <h3 className="text-[0.8125rem] font-medium">Keeps itself fresh</h3>
      <p className="text-[0.8125rem] text-text-secondary">{schedule?.scheduleText || 'Not on a schedule'}</p>
      {schedule?.nextRunAt && <p className="text-[0.75rem] text-text-tertiary">{`Next ${new Date(schedule.nextRunAt).toLocaleString()}`}</p>}
      {someoneElse ? <p className="text-[0.75rem] text-text-tertiary">Kept fresh by a colleague.</p> : (
        <>
          {editing ? (
            <form className="flex flex-col gap-1.5" onSubmit={(e) => { e.preventDefault(); void save(); }}>
              <Textarea rows={2} aria-label="Schedule" placeholder="When should this refresh? For example “every morning at 8”" value={phrase}
                onChange={(e) => { setPhrase(e.target.value); setQuestion(null); }} />
              {question && <p role="status" data-slot="clarifying-question" className="text-[0.75rem] text-warning">{question}</p>}
              <div className="flex gap-1">
                <Button type="submit" size="sm" disabled={saving || phrase.trim() === ''}>{saving ? 'Saving' : 'Save'}</Button>
                <Button size="sm" variant="ghost" onClick={() => { setEditing(false); setQuestion(null); }}>Cancel</Button>
              </div>
            </form>
          ) : <div><Button size="sm" variant="outline" onClick={() => { setPhrase(schedule?.scheduleNl ?? ''); setEditing(true); }}>Edit</Button></div>}
          {schedule && (
            <>
              <label className="text-[0.75rem] text-text-tertiary" htmlFor={`tz-${artifactId}`}>Timezone</label>
              <Select id={`tz-${artifactId}`} value={zone} options={zones.map((z) => ({ value: z, label: z }))} onChange={(e) => void act(() => calls.patch(artifactId, { timezone: e.target.value }))} />
              <div className="flex flex-wrap gap-1">
                {schedule.status === 'active'
                  ? <Button size="sm" variant="ghost" onClick={() => void act(() => calls.patch(artifactId, { status: 'paused' }))}>Pause</Button>
                  : <Button size="sm" variant="ghost" onClick={() => void act(() => calls.patch(artifactId, { status: 'active' }))}>Resume</Button>}
                <Button size="sm" variant="ghost" onClick={() => void runNow()}>Refresh now</Button>
                <Button size="sm" variant="ghost" onClick={() => void act(() => calls.stop(artifactId))}>Stop</Button>
              </div>
            </>
          )}
        </>
      )}
      {status && <p role="status" data-slot="schedule-status" className="text-[0.75rem] text-text-secondary">{status}</p>}
    </section>
  );
}
