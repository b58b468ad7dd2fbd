// A new agent, as a short conversation: name (and handle), title, purpose,
// autonomy, model, compute and a few optional details, then created.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { ApiServerError } from '../../gateway/errors';
import { queryClient } from '../../gateway/queryClient';
import { Button } from '../../kit/Button';
import { Field } from '../../kit/Field';
import { Input, Textarea } from '../../kit/Input';
import { Select } from '../../kit/Select';
import { cn } from '../../kit/cn';
import { AGENT_HANDLE_RULE, checkHandle, slugFrom } from '../../lib/handles';
import { useTitle } from '../../views/useTitle';
import { AUTONOMY_LEVELS, createAgent, VOICE_TONES, type Autonomy, type NewAgent as NewAgentBody } from '../data';
import { computeOptions, fetchCatalogues, modelOptions } from '../models';

type Step = 'name' | 'title' | 'purpose' | 'autonomy' | 'model' | 'compute' | 'details';
const STEPS: Step[] = ['name', 'title', 'purpose', 'autonomy', 'model', 'compute', 'details'];

function question(step: Step, name: string): string {
  switch (step) {
    case 'name': return 'Let’s onboard a new teammate. What should we call them?';
    case 'title': return 'What’s their title?';
    case 'purpose': return `What should ${name} help with?`;
    case 'autonomy': return `How much should ${name} act on their own?`;
    case 'model': return `Which brain should ${name} use? You can change this later.`;
    case 'compute': return `How much compute power would ${name} need? You can change this later.`;
    case 'details': return 'Want to add a few more details — pronouns, a bio, how they speak?';
  }
}

export function NewAgent() {
  useTitle('New agent');
  const navigate = useNavigate();
  const catalogues = useQuery({ queryKey: ['models', 'catalogue'], queryFn: fetchCatalogues });
  const [at, setAt] = useState(0);
  const [v, setV] = useState({ name: '', handle: '', handleEdited: false, title: '', purpose: '', autonomy: 'advise' as Autonomy, model: '', compute: 'basic', pronouns: '', bio: '', voice: 'professional', backstory: '' });
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const step = STEPS[at];
  const name = v.name.trim() || 'them';

  const answerOf = (s: Step): string => {
    switch (s) {
      case 'name': return `${v.name.trim()} (@${v.handle})`;
      case 'title': return v.title.trim() || 'No title';
      case 'purpose': return v.purpose.trim();
      case 'autonomy': return AUTONOMY_LEVELS.find((l) => l.value === v.autonomy)?.label ?? v.autonomy;
      case 'model': return modelOptions(catalogues.data?.models ?? []).find((m) => m.value === v.model)?.label ?? 'Platform default';
      case 'compute': return computeOptions(catalogues.data?.compute ?? [], null).find((c) => c.value === v.compute)?.label ?? v.compute;
      default: return '';
    }
  };

  const next = async () => {
    setError(null);
    if (step === 'name') {
      if (v.name.trim() === '') return setError('Give your teammate a name.');
      const problem = checkHandle(v.handle, AGENT_HANDLE_RULE);
      if (problem) return setError(problem);
    }
    if (step === 'purpose' && v.purpose.trim() === '') return setError(`Say what ${name} should help with.`);
    if (step !== 'details') return setAt(at + 1);
    setCreating(true);
    try {
      const body: NewAgentBody = {
        name: v.name.trim(), handle: v.handle, autonomyLevel: v.autonomy, model: v.model || null, computeTier: v.compute,
      };
      if (v.title.trim()) body.title = v.title.trim();
      if (v.purpose.trim()) body.purpose = v.purpose.trim();
      if (v.pronouns.trim()) body.pronouns = v.pronouns.trim();
      if (v.bio.trim()) body.bio = v.bio.trim();
      if (v.backstory.trim()) body.backstory = v.backstory.trim();
      body.voice = v.voice;
      const agent = await createAgent(body);
      void queryClient.invalidateQueries({ queryKey: ['agents'] });
      void navigate({ to: '/agents/$id', params: { id: agent.id } });
    } catch (e) {
      if (e instanceof ApiServerError && (e.status === 409 || e.code === 'HANDLE_TAKEN')) {
        setError('That handle is already taken in this organization.');
        setAt(0);
      } else setError('Couldn’t create the agent. Please try again.');
    } finally {
      setCreating(false);
    }
  };

  return (
    <section data-slot="new-agent" className="mx-auto flex w-full max-w-2xl flex-col gap-4 px-6 py-6">
      <h1 className="text-xl font-semibold">New agent</h1>
      <ol className="flex flex-col gap-3" aria-label="Answers so far">
        {STEPS.slice(0, at).map((s) => (
          <li key={s} className="flex flex-col gap-1">
            <p className="text-text-secondary">{question(s, name)}</p>
            <p className="self-end rounded-[calc(var(--wendral-radius)*1.5)] bg-surface-pressed px-3 py-1.5">{answerOf(s)}</p>
          </li>
        ))}
      </ol>
      <form className="flex flex-col gap-3" noValidate onSubmit={(e) => { e.preventDefault(); void next(); }}>
        <p className="font-medium" id="agent-question">{question(step, name)}</p>
        {step === 'name' && (
          <>
            <Field label="Name"><Input autoFocus value={v.name} onChange={(e) => setV({ ...v, name: e.target.value, handle: v.handleEdited ? v.handle : slugFrom(e.target.value) })} /></Field>
            <Field label="Handle" hint="Lowercase letters, numbers, and hyphens. Used in @mentions and links.">
              <Input value={v.handle} onChange={(e) => setV({ ...v, handle: e.target.value, handleEdited: true })} />
            </Field>
          </>
        )}
        {step === 'title' && <Field label="Title"><Input autoFocus value={v.title} placeholder="For example: Revenue analyst" onChange={(e) => setV({ ...v, title: e.target.value })} /></Field>}
        {step === 'purpose' && <Field label="Help with"><Textarea autoFocus value={v.purpose} onChange={(e) => setV({ ...v, purpose: e.target.value })} /></Field>}
        {step === 'autonomy' && (
          <div role="radiogroup" aria-labelledby="agent-question" className="grid grid-cols-2 gap-2">
            {AUTONOMY_LEVELS.map((l) => (
              <button key={l.value} type="button" role="radio" aria-checked={v.autonomy === l.value} onClick={() => setV({ ...v, autonomy: l.value })}
                className={cn('rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface p-3 text-left outline-none hover:bg-surface-hover focus-visible:ring-2 focus-visible:ring-accent', v.autonomy === l.value && 'border-accent')}>
                <span className="block font-medium">{l.label}</span><span className="block text-[0.8125rem] text-text-secondary">{l.text}</span>
              </button>
            ))}
          </div>
        )}
        {step === 'model' && <Field label="Model"><Select value={v.model} options={modelOptions(catalogues.data?.models ?? [])} onChange={(e) => setV({ ...v, model: e.target.value })} /></Field>}
        {step === 'compute' && <Field label="Compute"><Select value={v.compute} options={computeOptions(catalogues.data?.compute ?? [], null)} onChange={(e) => setV({ ...v, compute: e.target.value })} /></Field>}
        {step === 'details' && (
          <div className="grid grid-cols-2 gap-3">
            <Field label="Pronouns"><Input value={v.pronouns} onChange={(e) => setV({ ...v, pronouns: e.target.value })} /></Field>
            <Field label="Voice"><Select value={v.voice} options={VOICE_TONES.map((t) => ({ value: t, label: t.charAt(0).toUpperCase() + t.slice(1) }))} onChange={(e) => setV({ ...v, voice: e.target.value })} /></Field>
            <Field label="Bio" className="col-span-2"><Textarea value={v.bio} onChange={(e) => setV({ ...v, bio: e.target.value })} /></Field>
            <Field label="Backstory" className="col-span-2"><Textarea value={v.backstory} onChange={(e) => setV({ ...v, backstory: e.target.value })} /></Field>
          </div>
        )}
        {error && <p role="alert" data-slot="form-error" className="text-[0.8125rem] text-danger">{error}</p>}
        <div className="flex gap-2">
          {at > 0 && <Button variant="ghost" onClick={() => setAt(at - 1)}>Back</Button>}
          <Button type="submit" disabled={creating}>{step === 'details' ? (creating ? 'Creating…' : 'Create agent') : 'Continue'}</Button>
        </div>
      </form>
    </section>
  );
}
