// The agent's configuration forms: instructions, personality, model and
// compute (with the Claude subscription), and profile with the avatar.
import { useState, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { queryClient } from '../../gateway/queryClient';
import { ApiServerError } from '../../gateway/errors';
import { invokeBinary, uploadHeaders } from '../../ipc/binary';
import { isDesktopShell } from '../../ipc/core';
import { Button } from '../../kit/Button';
import { Field } from '../../kit/Field';
import { Input, Textarea } from '../../kit/Input';
import { Select } from '../../kit/Select';
import { Skeleton } from '../../kit/Skeleton';
import { toast } from '../../lib/toast';
import {
  agentKey, archetypeLabel, ARCHETYPES, FORMALITY, patchAgent, PROACTIVITY, TECHNICAL_DEPTH, VERBOSITY, VOICE_TONES, type Agent,
} from '../data';
import { computeOptions, fetchCatalogues, modelOptions } from '../models';
import { ClaudeConnection } from './ClaudeConnection';
import { useAgent } from './AgentLayout';

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
const options = (values: readonly string[], label: (v: string) => string = capital) => values.map((v) => ({ value: v, label: label(v) }));

/** A form over some of the agent's fields: saved by PATCH, its values kept when the save fails. */
function AgentForm({ agent, initial, children, title }: {
  agent: Agent;
  initial: Record<string, string>;
  title: string;
  children: (values: Record<string, string>, set: (k: string, v: string) => void) => ReactNode;
}) {
  const [values, setValues] = useState(initial);
  const [saving, setSaving] = useState(false);
  const save = async () => {
    setSaving(true);
    try {
      const patch: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(values)) {
        if (k.startsWith('personality.')) patch.personality = { ...(patch.personality as object), [k.slice(12)]: v };
        else patch[k] = v;
      }
      const saved = await patchAgent(agent.id, patch as Partial<Agent>);
      queryClient.setQueryData(agentKey(agent.id), saved ?? { ...agent, ...patch });
      void queryClient.invalidateQueries({ queryKey: ['agents', 'list'] });
      toast('success', 'Saved.');
    } catch {
      toast('error', 'Couldn’t save. Please try again.');
    } finally {
      setSaving(false);
    }
  };
  return (
    <form aria-label={title} className="flex flex-col gap-4" onSubmit={(e) => { e.preventDefault(); void save(); }}>
      {children(values, (k, v) => setValues((s) => ({ ...s, [k]: v })))}
      <div><Button type="submit" disabled={saving}>{saving ? 'Saving…' : 'Save'}</Button></div>
    </form>
  );
}

export function AgentInstructions() {
  const agent = useAgent().data;
  if (!agent) return <Skeleton className="h-40" />;
  return (
    <AgentForm agent={agent} title="Instructions" initial={{ instructions: agent.instructions ?? '' }}>
      {(v, set) => (
        <Field label="Instructions" hint="What this agent should always keep in mind. Markdown works.">
          <Textarea className="min-h-64 font-mono text-[0.8125rem]" value={v.instructions} onChange={(e) => set('instructions', e.target.value)} />
        </Field>
      )}
    </AgentForm>
  );
}

export function AgentPersonality() {
  const agent = useAgent().data;
  if (!agent) return <Skeleton className="h-40" />;
  const p = agent.personality ?? {};
  const initial = {
    'personality.archetype': p.archetype ?? 'none',
    'personality.voice': p.voice ?? 'professional',
    'personality.proactivity': p.proactivity ?? 'suggest',
    'personality.verbosity': p.verbosity ?? 'balanced',
    'personality.technicalDepth': p.technicalDepth ?? 'standard',
    'personality.formality': p.formality ?? 'neutral',
  };
  const rows: Array<[string, string, { value: string; label: string }[]]> = [
    ['personality.archetype', 'Archetype', options(ARCHETYPES, archetypeLabel)],
    ['personality.voice', 'Voice', options(VOICE_TONES)],
    ['personality.proactivity', 'Proactivity', options(PROACTIVITY)],
    ['personality.verbosity', 'Verbosity', options(VERBOSITY)],
    ['personality.technicalDepth', 'Technical depth', options(TECHNICAL_DEPTH)],
    ['personality.formality', 'Formality', options(FORMALITY)],
  ];
  return (
    <AgentForm agent={agent} title="Personality" initial={initial}>
      {(v, set) => (
        <div className="grid grid-cols-2 gap-4">
          {rows.map(([key, label, opts]) => (
            <Field key={key} label={label}><Select value={v[key]} options={opts} onChange={(e) => set(key, e.target.value)} /></Field>
          ))}
        </div>
      )}
    </AgentForm>
  );
}

export function AgentModel() {
  const agent = useAgent().data;
  const catalogues = useQuery({ queryKey: ['models', 'catalogue'], queryFn: fetchCatalogues });
  if (!agent || catalogues.isPending) return <Skeleton className="h-40" />;
  const models = modelOptions(catalogues.data?.models ?? []);
  const compute = computeOptions(catalogues.data?.compute ?? [], agent.computeTier ?? null);
  return (
    <div className="flex flex-col gap-6">
      <AgentForm agent={agent} title="Model" initial={{ model: agent.model ?? '', computeTier: agent.computeTier ?? 'basic' }}>
        {(v, set) => (
          <>
            <Field label="Model"><Select value={v.model} options={models} onChange={(e) => set('model', e.target.value)} /></Field>
            <Field label="Compute" hint={compute.find((c) => c.value === v.computeTier)?.hint}>
              <Select value={v.computeTier} options={compute} onChange={(e) => set('computeTier', e.target.value)} />
            </Field>
          </>
        )}
      </AgentForm>
      <ClaudeConnection agentId={agent.id} />
    </div>
  );
}

export function AgentProfile() {
  const agent = useAgent().data;
  if (!agent) return <Skeleton className="h-40" />;
  return (
    <div className="flex flex-col gap-6">
      <AvatarUpload agent={agent} />
      <AgentForm agent={agent} title="Profile" initial={{ name: agent.name, pronouns: agent.pronouns ?? '', roleTitle: agent.roleTitle ?? '' }}>
        {(v, set) => (
          <>
            <Field label="Name"><Input value={v.name} onChange={(e) => set('name', e.target.value)} /></Field>
            <Field label="Handle" hint="The handle is fixed once the agent is created."><Input value={agent.handle} readOnly disabled /></Field>
            <Field label="Pronouns"><Input value={v.pronouns} onChange={(e) => set('pronouns', e.target.value)} /></Field>
            <Field label="Role title"><Input value={v.roleTitle} onChange={(e) => set('roleTitle', e.target.value)} /></Field>
          </>
        )}
      </AgentForm>
    </div>
  );
}

/** The largest centred square of an image, as PNG bytes. */
async function squareCrop(file: File): Promise<Uint8Array> {
  const bitmap = await createImageBitmap(file);
  const side = Math.min(bitmap.width, bitmap.height);
  const out = Math.min(side, 512);
  const canvas = document.createElement('canvas');
  canvas.width = out;
  canvas.height = out;
  canvas.getContext('2d')?.drawImage(bitmap, (bitmap.width - side) / 2, (bitmap.height - side) / 2, side, side, 0, 0, out, out);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('could not encode the cropped image');
  return new Uint8Array(await blob.arrayBuffer());
}

function AvatarUpload({ agent }: { agent: Agent }) {
  const [busy, setBusy] = useState(false);
  const choose = async (file: File | undefined) => {
    if (!file) return;
    if (!isDesktopShell()) return toast('error', 'Avatar uploads require the desktop app. Open Wendral in the desktop app and try again.');
    setBusy(true);
    try {
      const bytes = await squareCrop(file);
      const name = file.name.replace(/\.[^.]*$/, '') + '.png';
      const answer = await invokeBinary<{ data?: { agent?: Agent } }>('agent_upload_avatar', bytes, uploadHeaders({ agentId: agent.id, filename: name, contentType: 'image/png' }));
      if (answer?.data?.agent) queryClient.setQueryData(agentKey(agent.id), answer.data.agent);
      else void queryClient.invalidateQueries({ queryKey: agentKey(agent.id) });
      toast('success', 'Agent avatar updated.');
    } catch (e) {
      const status = e instanceof ApiServerError ? e.status : (e as { status?: number })?.status;
      toast('error', status === 403 ? 'Only an owner or admin can change this agent\'s avatar.' : 'Could not update the agent avatar. Please try again.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="flex items-center gap-3">
      <label className="inline-flex">
        <span className="sr-only">Avatar</span>
        <input type="file" accept="image/png,image/jpeg,image/webp" className="sr-only" disabled={busy} onChange={(e) => void choose(e.target.files?.[0])} />
        <Button asChild variant="outline" size="sm"><span>{busy ? 'Uploading…' : 'Change avatar'}</span></Button>
      </label>
      <p className="text-[0.8125rem] text-text-tertiary">A square crop from the middle of the picture is used.</p>
    </div>
  );
}
