// Opening a new space as a short conversation: name and address, purpose,
// who can find it, the first channel and the agents working in it.
import { useState, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';
import { Input } from '../../kit/Input';
import { queryClient } from '../../gateway/queryClient';
import { useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { session } from '../../session/session';
import { useTitle } from '../../views/useTitle';
import { AGENTS_DIRECTORY_KEY, readAgentsDirectory } from '../../lib/directory';
import { createSpace, SPACES_KEY } from '../api';
import { isValidSlug, SLUG_RULE, slugFromName } from '../slug';

const CHANNELS = ['general', 'incidents', 'launch', 'research', 'standup'];
type Step = 'name' | 'purpose' | 'visibility' | 'channel' | 'agents' | 'create';

function Bubble({ children, mine = false }: { children: ReactNode; mine?: boolean }) {
  return <p className={cn('max-w-[80%] rounded-xl px-3 py-2', mine ? 'self-end bg-accent text-accent-text' : 'self-start bg-surface-hover')}>{children}</p>;
}

export function CreateSpaceScreen() {
  useTitle('New space');
  const navigate = useNavigate();
  const orgId = useStore(session, (s) => s.activeOrgId);
  const [step, setStep] = useState<Step>('name');
  const [name, setName] = useState('');
  const [slug, setSlug] = useState('');
  const [editSlug, setEditSlug] = useState(false);
  const [purpose, setPurpose] = useState('');
  const [visibility, setVisibility] = useState<'private' | 'org' | null>(null);
  const [channel, setChannel] = useState('');
  const [agents, setAgents] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const directory = useQuery({ queryKey: AGENTS_DIRECTORY_KEY, queryFn: () => readAgentsDirectory(orgId), staleTime: 60_000, enabled: step === 'agents' || step === 'create' });
  const address = editSlug ? slug : slugFromName(name);
  const slugOk = isValidSlug(address);
  const order: Step[] = ['name', 'purpose', 'visibility', 'channel', 'agents', 'create'];
  const past = (s: Step) => order.indexOf(step) > order.indexOf(s);
  const agentNames = agents.map((a) => directory.data?.find((d) => d.id === a)?.displayName ?? 'Agent').join(', ');

  const create = async () => {
    if (!orgId) return;
    setBusy(true);
    setError(null);
    const out = await createSpace(orgId, { name: name.trim(), slug: address, purpose: purpose.trim(), visibility: visibility ?? 'private', channel: channel || 'general', agentIds: agents });
    setBusy(false);
    if (!out.space) {
      setError(out.error);
      return;
    }
    for (const w of out.warnings) toast('warning', w);
    void queryClient.invalidateQueries({ queryKey: SPACES_KEY });
    void navigate({ to: '/spaces/$id', params: { id: out.space.id } });
  };

  return (
    <section data-slot="space-create" className="mx-auto flex w-full max-w-4xl gap-6 overflow-y-auto px-6 py-6">
      <div className="flex min-w-0 flex-1 flex-col gap-3">
        <h1 className="text-xl font-semibold">New space</h1>
        <Bubble>Let’s open a new space. What should we call it?</Bubble>
        {step === 'name' ? (
          <form className="flex flex-col gap-2" onSubmit={(e) => { e.preventDefault(); if (name.trim() && slugOk) setStep('purpose'); }}>
            <Input autoFocus aria-label="Space name" placeholder="e.g. Product Research" value={name} onChange={(e) => setName(e.target.value)} />
            {editSlug ? (
              <>
                <Input aria-label="Address" value={slug} onChange={(e) => setSlug(e.target.value)} aria-invalid={!slugOk} />
                <p className={cn('text-[0.75rem]', slugOk ? 'text-text-tertiary' : 'text-danger')}>{slugOk ? 'Lowercase letters, numbers, and hyphens. Used in links.' : SLUG_RULE}</p>
              </>
            ) : (
              name.trim() && <p className="text-[0.8125rem] text-text-tertiary">/{address} <Button type="button" variant="link" size="sm" onClick={() => { setSlug(address); setEditSlug(true); }}>Change address</Button></p>
            )}
            {!editSlug && name.trim() && !slugOk && <p className="text-[0.75rem] text-danger">{SLUG_RULE}</p>}
            <Button type="submit" size="sm" className="self-start" disabled={!name.trim() || !slugOk}>Continue</Button>
          </form>
        ) : (
          <>
            <Bubble mine>{name}</Bubble>
            <Bubble>/{address} it is.</Bubble>
          </>
        )}
        {past('name') && <Bubble>What happens in {name}?</Bubble>}
        {step === 'purpose' && (
          <form className="flex flex-col gap-2" onSubmit={(e) => { e.preventDefault(); setStep('visibility'); }}>
            <Input autoFocus aria-label="Purpose" value={purpose} onChange={(e) => setPurpose(e.target.value)} />
            <p className="text-[0.75rem] text-text-tertiary">A line is plenty — agents read it to understand what the room is for.</p>
            <Button type="submit" size="sm" className="self-start">Continue</Button>
          </form>
        )}
        {past('purpose') && purpose && <Bubble mine>{purpose}</Bubble>}
        {past('purpose') && <Bubble>Who can find {name}?</Bubble>}
        {step === 'visibility' && (
          <div className="flex flex-col gap-2">
            <Button variant="secondary" className="h-auto flex-col items-start py-2" onClick={() => { setVisibility('private'); setStep('channel'); }}>
              <span>Private</span><span className="text-[0.75rem] font-normal text-text-tertiary">Only the members and agents you invite can see it.</span>
            </Button>
            <Button variant="secondary" className="h-auto flex-col items-start py-2" onClick={() => { setVisibility('org'); setStep('channel'); }}>
              <span>Open to the organization</span><span className="text-[0.75rem] font-normal text-text-tertiary">Anyone in the organization can find it and join.</span>
            </Button>
          </div>
        )}
        {past('visibility') && <Bubble mine>{visibility === 'org' ? 'Open to the organization' : 'Private'}</Bubble>}
        {past('visibility') && <Bubble>Every space opens with one channel. What should the first one be?</Bubble>}
        {step === 'channel' && (
          <div className="flex flex-wrap gap-1.5">
            {CHANNELS.map((c) => <Button key={c} size="sm" variant="secondary" onClick={() => { setChannel(c); setStep('agents'); }}>#{c}</Button>)}
            <Button size="sm" variant="ghost" onClick={() => { setChannel('general'); setStep('agents'); }}>Use #general</Button>
          </div>
        )}
        {past('channel') && <Bubble mine>#{channel}</Bubble>}
        {past('channel') && <Bubble>Who’s working in {name}?</Bubble>}
        {step === 'agents' && (
          <div className="flex flex-col gap-2">
            <div className="flex flex-wrap gap-1.5">
              {(directory.data ?? []).map((a) => {
                const on = agents.includes(a.id);
                return <Button key={a.id} size="sm" variant={on ? 'default' : 'secondary'} aria-pressed={on} onClick={() => setAgents((cur) => (on ? cur.filter((x) => x !== a.id) : [...cur, a.id]))}>{a.displayName || a.name}</Button>;
              })}
            </div>
            <Button size="sm" className="self-start" onClick={() => setStep('create')}>{agents.length ? `Invite ${agents.length}` : 'No one for now'}</Button>
          </div>
        )}
        {past('agents') && <Bubble mine>{agents.length ? agentNames : 'No one for now'}</Bubble>}
        {step === 'create' && (
          <div className="flex flex-col gap-2">
            <Button onClick={() => void create()} disabled={busy} className="self-start">Create {name}</Button>
            {error && <p role="alert" className="text-danger">{error}</p>}
          </div>
        )}
      </div>
      <aside data-slot="space-create-summary" className="hidden w-64 shrink-0 flex-col gap-2 rounded-xl border border-line p-3 text-[0.8125rem] md:flex">
        <h2 className="font-semibold">{name || 'New space'}</h2>
        {[['Purpose', purpose || '—'], ['Visibility', visibility ? (visibility === 'org' ? 'Open to the organization' : 'Private') : '—'], ['Channel', channel ? `#${channel}` : '—'], ['Agents', agents.length ? agentNames : '—']].map(([k, v]) => (
          <p key={k}><span className="text-text-tertiary">{k}</span><br />{v}</p>
        ))}
      </aside>
    </section>
  );
}
