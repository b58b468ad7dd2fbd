// The agent's overview, activity, attached skills, sharing and inbox.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { api, apiPath } from '../../gateway/api';
import { queryClient } from '../../gateway/queryClient';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { EmptyState } from '../../kit/EmptyState';
import { Select } from '../../kit/Select';
import { Skeleton } from '../../kit/Skeleton';
import { Switch } from '../../kit/Switch';
import { toast } from '../../lib/toast';
import { fetchSkills, skillsKey } from '../skills';
import {
  attachRecord, AUTONOMY_LEVELS, detachSkill, fetchAgentSkills, fetchRuns, putAgentSkill, triggerLabel, type AttachedSkill,
} from '../data';
import { useAgent, useAgentId } from './AgentLayout';
import { EmailFrame } from '../../artifacts/EmailFrame';

const when = (iso?: string | null) => (iso ? new Date(iso).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }) : '—');

export function AgentOverview() {
  const agent = useAgent().data;
  if (!agent) return <Skeleton className="h-40" />;
  const level = AUTONOMY_LEVELS.find((l) => l.value === (agent.autonomyLevel ?? agent.trust));
  const p = agent.personality ?? {};
  return (
    <div data-slot="agent-overview" className="flex flex-col gap-4">
      <dl className="grid grid-cols-3 gap-3">
        {[['Completed runs', agent.stats?.completedRuns ?? 0], ['Finished runs', agent.stats?.finishedRuns ?? 0], ['Autonomy', level?.label ?? '—']].map(([k, v]) => (
          <div key={String(k)} className="rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface p-3">
            <dt className="text-[0.8125rem] text-text-tertiary">{k}</dt>
            <dd className="text-lg font-semibold tabular-nums">{v}</dd>
          </div>
        ))}
      </dl>
      <section aria-label="Personality" className="rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface p-3">
        <h2 className="font-medium">Personality</h2>
        <p className="text-text-secondary">{[p.voice, p.verbosity, p.formality].filter(Boolean).join(' · ') || 'Not set yet.'}</p>
      </section>
      <div className="flex gap-2">
        <Button asChild variant="outline"><Link to="/chat" search={{ ask: `@${agent.handle} ` } as never}>Ask {agent.name}</Link></Button>
        <Button variant="ghost" onClick={() => void api.api.post(apiPath('agents', agent.id, 'prewarm'), {}).then(() => toast('success', `${agent.name} is warming up.`), () => toast('error', 'Couldn’t wake the agent. Try again.'))}>Warm up</Button>
      </div>
    </div>
  );
}

export function AgentActivity() {
  const id = useAgentId();
  const runs = useQuery({ queryKey: ['runs', 'agent', id], queryFn: () => fetchRuns(id) });
  if (runs.isError) return <EmptyState alert title="Couldn’t load activity" text="Check your connection and try again." action={<Button onClick={() => void runs.refetch()}>Try again</Button>} />;
  if (!runs.data) return <Skeleton className="h-40" />;
  if (runs.data.length === 0) return <EmptyState title="No runs yet" text="Work this agent does shows up here." />;
  return (
    <table className="w-full text-left" aria-label="Runs">
      <thead className="text-[0.8125rem] text-text-tertiary">
        <tr><th className="py-1 font-medium">Trigger</th><th className="font-medium">Status</th><th className="font-medium">Started</th><th className="font-medium">Duration</th><th className="font-medium">Cost</th></tr>
      </thead>
      <tbody>
        {runs.data.map((r) => (
          <tr key={r.id} className="border-t border-line">
            <td className="py-1.5" title={`View ${triggerLabel(r.trigger)} run from ${when(r.startedAt)}`}>{triggerLabel(r.trigger)}</td>
            <td>{r.status ?? '—'}</td>
            <td>{when(r.startedAt)}</td>
            <td className="tabular-nums">{typeof r.durationMs === 'number' ? `${Math.round(r.durationMs / 1000)} s` : '—'}</td>
            <td className="tabular-nums">{typeof r.costUsd === 'number' ? `$${r.costUsd.toFixed(2)}` : '—'}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function AgentSkills() {
  const id = useAgentId();
  const attached = useQuery({ queryKey: ['agents', id, 'skills'], queryFn: () => fetchAgentSkills(id) });
  const all = useQuery({ queryKey: skillsKey(), queryFn: fetchSkills });
  const [choice, setChoice] = useState('');
  const refresh = () => queryClient.invalidateQueries({ queryKey: ['agents', id, 'skills'] });
  if (attached.isError) return <EmptyState alert title="Couldn’t load skills" text="Check your connection and try again." action={<Button onClick={() => void attached.refetch()}>Try again</Button>} />;
  if (!attached.data) return <Skeleton className="h-40" />;
  const list = [...attached.data].sort((a, b) => a.position - b.position);
  const skills = all.data ?? [];
  const free = skills.filter((s) => s.status !== 'archived' && !list.some((a) => a.skillId === s.id));
  const nameOf = (a: AttachedSkill) => a.name ?? skills.find((s) => s.id === a.skillId)?.name ?? a.skillId;
  const act = async (work: () => Promise<unknown>, failure: string) => {
    try {
      await work();
      await refresh();
    } catch {
      toast('error', failure);
    }
  };
  return (
    <div data-slot="agent-skills" className="flex flex-col gap-4">
      <ul className="flex flex-col gap-2" aria-label="Attached skills">
        {list.map((a) => (
          <li key={a.skillId} className="flex items-center gap-3 rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface px-3 py-2">
            <span className="min-w-0 flex-1 truncate font-medium">{nameOf(a)}</span>
            <Badge tone="outline">{a.version === 'latest' ? 'Latest' : 'Pinned version'}</Badge>
            <Switch aria-label={`Use ${nameOf(a)}`} checked={a.enabled} onCheckedChange={(on) => void act(() => putAgentSkill(id, { ...a, enabled: on }), 'Couldn’t update the skill. Try again.')} />
            <Button size="sm" variant="ghost" onClick={() => void act(() => detachSkill(id, a.skillId), 'Couldn’t detach the skill. Try again.')}>Detach</Button>
          </li>
        ))}
      </ul>
      {list.length === 0 && <p className="text-text-secondary">No skills attached yet.</p>}
      <section aria-label="Attach a skill" className="flex flex-col gap-2">
        <h2 className="font-medium">Attach a skill</h2>
        {all.data && skills.length === 0 && <EmptyState title="No skills to attach" text="Create a skill first, then attach it here." action={<Button asChild variant="outline"><Link to="/skills/new">New skill</Link></Button>} />}
        {all.data && skills.length > 0 && free.length === 0 && <p className="text-text-secondary">Everything's attached</p>}
        {free.length > 0 && (
          <div className="flex gap-2">
            <Select aria-label="Skill" className="w-64" value={choice} options={[{ value: '', label: 'Choose a skill…' }, ...free.map((s) => ({ value: s.id, label: s.name }))]} onChange={(e) => setChoice(e.target.value)} />
            <Button disabled={choice === ''} onClick={() => void act(() => putAgentSkill(id, attachRecord(choice, list)).then(() => setChoice('')), 'Couldn’t attach the skill. Try again.')}>Attach</Button>
          </div>
        )}
      </section>
    </div>
  );
}

interface Share { scope: 'org' | 'space'; spaceId?: string; spaceName?: string }

export function AgentSharing() {
  const id = useAgentId();
  const shares = useQuery({ queryKey: ['agents', id, 'shares'], queryFn: () => api.api.get<Share[]>(apiPath('agents', id, 'shares')) });
  const spaces = useQuery({ queryKey: ['members', 'me', 'spaces', 'list'], queryFn: () => api.api.getList<{ id: string; name: string }>(apiPath('members', 'me', 'spaces')).then((p) => p.items) });
  const [choice, setChoice] = useState('');
  if (shares.isError) return <EmptyState alert title="Couldn’t load sharing" text="Check your connection and try again." action={<Button onClick={() => void shares.refetch()}>Try again</Button>} />;
  if (!shares.data) return <Skeleton className="h-32" />;
  const list = Array.isArray(shares.data) ? shares.data : [];
  const free = (spaces.data ?? []).filter((s) => !list.some((x) => x.scope === 'space' && x.spaceId === s.id));
  const refresh = () => queryClient.invalidateQueries({ queryKey: ['agents', id, 'shares'] });
  const put = async (next: Share[]) => {
    try {
      await api.api.put(apiPath('agents', id, 'shares'), { shares: next });
      await refresh();
    } catch {
      toast('error', 'Couldn’t update sharing. Try again.');
    }
  };
  const remove = async (s: Share) => {
    try {
      await api.api.delete(s.scope === 'org' ? apiPath('agents', id, 'shares', 'org') : apiPath('agents', id, 'shares', 'space', s.spaceId ?? ''));
      await refresh();
    } catch {
      toast('error', 'Couldn’t update sharing. Try again.');
    }
  };
  return (
    <div className="flex flex-col gap-3">
      <ul className="flex flex-col gap-2" aria-label="Shared with">
        {list.map((s) => (
          <li key={`${s.scope}:${s.spaceId ?? ''}`} className="flex items-center justify-between rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface px-3 py-2">
            <span>{s.scope === 'org' ? 'Everyone in the organization' : (s.spaceName ?? s.spaceId)}</span>
            <Button size="sm" variant="ghost" onClick={() => void remove(s)}>Stop sharing</Button>
          </li>
        ))}
      </ul>
      {spaces.data && free.length === 0
        ? <EmptyState title="No other Spaces" text="It’s already shared with every Space you can see." />
        : (
          <div className="flex gap-2">
            <Select aria-label="Space" className="w-64" value={choice} options={[{ value: '', label: 'Choose a Space…' }, ...free.map((s) => ({ value: s.id, label: s.name }))]} onChange={(e) => setChoice(e.target.value)} />
            <Button disabled={choice === ''} onClick={() => void put([...list, { scope: 'space', spaceId: choice }]).then(() => setChoice(''))}>Share</Button>
          </div>
        )}
    </div>
  );
}

interface InboxThread { id: string; subject?: string | null; channel?: string | null; lastAt?: string | null; preview?: string | null }
const CHANNELS: Record<string, string> = { chat: 'Chat', dm: 'DM', email: 'Email', reply: 'Reply' };

export function AgentInbox() {
  const id = useAgentId();
  const [open, setOpen] = useState<string | null>(null);
  const threads = useQuery({ queryKey: ['agents', id, 'inbox'], queryFn: () => api.api.getList<InboxThread>(apiPath('agents', id, 'inbox')).then((p) => p.items) });
  if (threads.isError) return <EmptyState alert title="Couldn’t load the inbox" text="Check your connection and try again." action={<Button onClick={() => void threads.refetch()}>Try again</Button>} />;
  if (!threads.data) return <Skeleton className="h-32" />;
  if (threads.data.length === 0) return <EmptyState title="Nothing here yet" text="Messages sent to this agent show up here." />;
  return (
    <ul className="flex flex-col gap-1" aria-label="Agent inbox">
      {threads.data.map((t) => (
        <li key={t.id}>
          <button type="button" aria-expanded={open === t.id} onClick={() => setOpen(open === t.id ? null : t.id)}
            className="flex w-full items-center gap-3 rounded-[var(--wendral-radius)] px-2 py-2 text-left outline-none hover:bg-surface-hover focus-visible:ring-2 focus-visible:ring-accent/60">
            <Badge tone="outline">{CHANNELS[t.channel ?? ''] ?? 'Chat'}</Badge>
            <span className="min-w-0 flex-1"><span className="block truncate font-medium">{t.subject || 'No subject'}</span><span className="block truncate text-[0.8125rem] text-text-tertiary">{t.preview}</span></span>
            <span className="text-[0.8125rem] text-text-tertiary">{when(t.lastAt)}</span>
          </button>
          {open === t.id && <InboxThreadMessages agentId={id} thread={t} />}
        </li>
      ))}
    </ul>
  );
}

interface InboxMessage { id: string; from?: string | null; role?: string | null; text?: string | null; sentAt?: string | null; hasOriginal?: boolean }

function InboxThreadMessages({ agentId, thread }: { agentId: string; thread: InboxThread }) {
  const messages = useQuery({
    queryKey: ['agents', agentId, 'inbox', thread.id, 'messages'],
    queryFn: () => api.api.getList<InboxMessage>(apiPath('agents', agentId, 'inbox', thread.id, 'messages')).then((p) => p.items),
  });
  const [original, setOriginal] = useState<string | null>(null);
  if (messages.isError) return <p role="alert" className="px-2 py-2 text-[0.8125rem] text-text-secondary">The messages couldn’t be loaded. <Button size="sm" variant="link" onClick={() => void messages.refetch()}>Try again</Button></p>;
  if (!messages.data) return <Skeleton className="mx-2 h-16" />;
  return (
    <ol aria-label={`Messages in ${thread.subject || 'No subject'}`} className="ml-4 flex flex-col gap-2 border-l border-line py-2 pl-4">
      {messages.data.map((m) => (
        <li key={m.id} className="flex flex-col gap-1">
          <p className="text-[0.8125rem]"><span className="font-medium">{m.from || 'Unknown sender'}</span> <span className="text-text-tertiary">{when(m.sentAt)}</span></p>
          {m.text && <p className="whitespace-pre-wrap text-[0.8125rem] text-text-secondary">{m.text}</p>}
          {thread.channel === 'email' && m.hasOriginal !== false && (
            <div>
              <Button size="sm" variant="outline" aria-expanded={original === m.id} onClick={() => setOriginal(original === m.id ? null : m.id)}>
                {original === m.id ? 'Hide the original' : 'Show the original'}
              </Button>
            </div>
          )}
          {original === m.id && <EmailFrame agentId={agentId} messageId={m.id} title={`Original email from ${m.from || 'an unknown sender'}`} />}
        </li>
      ))}
    </ol>
  );
}
