// Skills: the list, creation with its Markdown instructions, and one skill
// with its bundled files, versions and archiving.
import { useEffect, useMemo, useState, type DragEvent } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link, useNavigate, useParams } from '@tanstack/react-router';
import { FileText, Plus, X } from 'lucide-react';
import { ApiServerError } from '../../gateway/errors';
import { queryClient } from '../../gateway/queryClient';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { ConfirmDialog } from '../../kit/Dialog';
import { EmptyState } from '../../kit/EmptyState';
import { Field } from '../../kit/Field';
import { Input, Textarea } from '../../kit/Input';
import { Skeleton } from '../../kit/Skeleton';
import { AGENT_HANDLE_RULE, checkHandle, slugFrom } from '../../lib/handles';
import { toast } from '../../lib/toast';
import { useDebounced } from '../../lib/useDebounced';
import { useTitle } from '../../views/useTitle';
import {
  acceptsInstructionsFile, archiveSkill, bundleProblem, createSkill, fetchSkill, fetchSkills, fetchSkillVersions, publishErrorText,
  publishVersion, skillKey, skillsKey, skillVersionsKey, stageFiles, STATUS_LABELS, type BundleFile, type DroppedFile,
} from '../skills';
import { formatSize } from '../../myfiles/model';

const updated = (iso?: string | null) => (iso ? new Date(iso).toLocaleDateString(undefined, { dateStyle: 'medium' }) : '—');

export function SkillsList() {
  useTitle('Skills');
  const list = useQuery({ queryKey: skillsKey(), queryFn: fetchSkills });
  const [input, setInput] = useState('');
  const q = useDebounced(input.trim().toLowerCase());
  const shown = (list.data ?? []).filter((s) => q === '' || s.name.toLowerCase().includes(q) || s.slug.includes(q) || s.description.toLowerCase().includes(q));
  return (
    <section data-slot="skills" className="mx-auto flex w-full max-w-3xl flex-col gap-4 px-6 py-6">
      <header className="flex items-start justify-between gap-4">
        <div>
          <h1 className="text-xl font-semibold">Skills</h1>
          <p className="text-text-secondary">Reusable instructions, with files, that your agents load when they need them.</p>
        </div>
        <Button asChild><Link to="/skills/new"><Plus className="size-4" aria-hidden="true" />New skill</Link></Button>
      </header>
      <Input type="search" placeholder="Search skills" aria-label="Search skills" value={input} onChange={(e) => setInput(e.target.value)} />
      {list.isPending && <div className="flex flex-col gap-2">{[0, 1, 2].map((i) => <Skeleton key={i} className="h-10" />)}</div>}
      {list.isError && <EmptyState alert title="Couldn’t load skills" text="Check your connection and try again." action={<Button onClick={() => void list.refetch()}>Try again</Button>} />}
      {list.data && list.data.length === 0 && <EmptyState title="No skills yet" text="Write down how your team does something once, and every agent can follow it." action={<Button asChild><Link to="/skills/new">New skill</Link></Button>} />}
      {list.data && list.data.length > 0 && shown.length === 0 && <EmptyState title="No matches" text="Try a different word." />}
      {shown.length > 0 && (
        <table className="w-full text-left" aria-label="Skills">
          <thead className="text-[0.8125rem] text-text-tertiary"><tr><th className="py-1 font-medium">Name</th><th className="font-medium">Status</th><th className="font-medium">Updated</th></tr></thead>
          <tbody>
            {shown.map((s) => (
              <tr key={s.id} className="border-t border-line" data-slot="skill-row">
                <td className="py-2"><Link to="/skills/$id" params={{ id: s.id }} className="font-medium hover:underline">{s.name}</Link><p className="text-[0.8125rem] text-text-tertiary">{s.description}</p></td>
                <td><Badge tone={s.status === 'active' ? 'accent' : 'outline'}>{STATUS_LABELS[s.status] ?? s.status}</Badge></td>
                <td className="text-text-secondary">{updated(s.updatedAt)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

/** Reads dropped files as text; a file that is not valid UTF-8 text reads as null. */
async function readDropped(files: FileList | File[]): Promise<DroppedFile[]> {
  const out: DroppedFile[] = [];
  for (const f of Array.from(files)) {
    const path = (f as File & { webkitRelativePath?: string }).webkitRelativePath || f.name;
    try {
      const bytes = new Uint8Array(await f.arrayBuffer());
      out.push({ name: f.name, path, text: new TextDecoder('utf-8', { fatal: true }).decode(bytes) });
    } catch {
      out.push({ name: f.name, path, text: null });
    }
  }
  return out;
}

function InstructionsEditor({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const [error, setError] = useState<string | null>(null);
  const drop = async (e: DragEvent) => {
    e.preventDefault();
    const file = e.dataTransfer.files[0];
    if (!file) return;
    if (!acceptsInstructionsFile(file.name, file.type)) return setError('Only .md, .mdx, or text files are supported.');
    const [read] = await readDropped([file]);
    if (read.text === null) return setError('Only .md, .mdx, or text files are supported.');
    setError(null);
    onChange(read.text);
  };
  return (
    <Field label="Instructions" hint="Markdown. Drop a .md file here to use its text." error={error}>
      <Textarea className="min-h-56 font-mono text-[0.8125rem]" value={value} onDragOver={(e) => e.preventDefault()} onDrop={(e) => void drop(e)} onChange={(e) => onChange(e.target.value)} />
    </Field>
  );
}

export function NewSkill() {
  useTitle('New skill');
  const navigate = useNavigate();
  const [v, setV] = useState({ name: '', slug: '', slugEdited: false, editSlug: false, description: '', instructions: '' });
  const [errors, setErrors] = useState<Record<string, string | null>>({});
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    const found = {
      name: v.name.trim() === '' ? 'Give the skill a name.' : null,
      slug: checkHandle(v.slug, AGENT_HANDLE_RULE),
      description: v.description.trim() === '' ? 'Add a one-line description.' : null,
    };
    setErrors(found);
    if (Object.values(found).some(Boolean)) return;
    setBusy(true);
    setFailure(null);
    try {
      const skill = await createSkill({ name: v.name.trim(), slug: v.slug, description: v.description.trim(), instructions: v.instructions });
      void queryClient.invalidateQueries({ queryKey: ['skills'] });
      void navigate({ to: '/skills/$id', params: { id: skill.id } });
    } catch (e) {
      setFailure(e instanceof ApiServerError && e.status === 409 ? 'That slug is already taken in this organization.' : 'Couldn’t create the skill. Please try again.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <section data-slot="new-skill" className="mx-auto flex w-full max-w-2xl flex-col gap-4 px-6 py-6">
      <h1 className="text-xl font-semibold">New skill</h1>
      <form className="flex flex-col gap-3" noValidate onSubmit={(e) => { e.preventDefault(); void submit(); }}>
        <Field label="Name" error={errors.name}><Input value={v.name} onChange={(e) => setV({ ...v, name: e.target.value, slug: v.slugEdited ? v.slug : slugFrom(e.target.value) })} /></Field>
        {v.editSlug
          ? <Field label="Slug" error={errors.slug}><Input value={v.slug} onChange={(e) => setV({ ...v, slug: e.target.value, slugEdited: true })} /></Field>
          : (
            <div className="flex items-center gap-2 text-[0.8125rem] text-text-secondary">
              <span>/{v.slug || '…'}</span>
              <Button size="sm" variant="link" onClick={() => setV({ ...v, editSlug: true })}>Edit slug</Button>
              {errors.slug && <span role="alert" className="text-danger">{errors.slug}</span>}
            </div>
          )}
        <Field label="Description" error={errors.description}><Input value={v.description} onChange={(e) => setV({ ...v, description: e.target.value })} /></Field>
        <InstructionsEditor value={v.instructions} onChange={(instructions) => setV((s) => ({ ...s, instructions }))} />
        {failure && <p role="alert" data-slot="form-error" className="text-[0.8125rem] text-danger">{failure}</p>}
        <div><Button type="submit" disabled={busy}>{busy ? 'Creating…' : 'Create skill'}</Button></div>
      </form>
    </section>
  );
}

export function SkillDetail() {
  const { id } = useParams({ strict: false }) as { id: string };
  const navigate = useNavigate();
  const skill = useQuery({ queryKey: skillKey(id), queryFn: () => fetchSkill(id) });
  const versions = useQuery({ queryKey: skillVersionsKey(id), queryFn: () => fetchSkillVersions(id) });
  useTitle(skill.data?.name ?? 'Skill');
  const latest = useMemo(() => [...(versions.data ?? [])].sort((a, b) => b.version - a.version)[0] ?? null, [versions.data]);
  const [instructions, setInstructions] = useState<string | null>(null);
  const [staged, setStaged] = useState<BundleFile[] | null>(null);
  const [stageErrors, setStageErrors] = useState<string[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const [archiving, setArchiving] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (versions.data && instructions === null) setInstructions(latest?.instructions ?? '');
    if (versions.data && staged === null) setStaged(latest?.files ?? []);
  }, [versions.data, latest, instructions, staged]);

  if (skill.isError) {
    const gone = skill.error instanceof ApiServerError && skill.error.status === 404;
    return <section className="mx-auto w-full max-w-3xl px-6 py-10"><EmptyState alert title={gone ? 'Skill not found' : 'Couldn’t load this skill'} text={gone ? 'This skill doesn’t exist or isn’t available to you.' : 'Check your connection and try again.'} action={gone ? <Button asChild variant="outline"><Link to="/skills">All skills</Link></Button> : <Button onClick={() => void skill.refetch()}>Try again</Button>} /></section>;
  }
  if (!skill.data || instructions === null || staged === null) return <section className="mx-auto w-full max-w-3xl px-6 py-6"><Skeleton className="h-40" /></section>;
  const s = skill.data;
  const archived = s.status === 'archived';

  const addFiles = async (list: FileList | null) => {
    if (!list) return;
    const out = stageFiles(staged, await readDropped(list));
    setStaged(out.staged);
    setStageErrors([...new Set(out.errors)]);
  };
  const publish = async () => {
    const problem = bundleProblem(staged);
    if (problem) return setFailure(problem);
    setBusy(true);
    setFailure(null);
    try {
      const v = await publishVersion(s.id, instructions, staged);
      toast('success', `Published version ${v.version} with files.`);
      void queryClient.invalidateQueries({ queryKey: ['skills'] });
    } catch (e) {
      setFailure(publishErrorText(e));
    } finally {
      setBusy(false);
    }
  };
  const archive = async () => {
    setArchiving(false);
    try {
      await archiveSkill(s.id);
      void queryClient.invalidateQueries({ queryKey: ['skills'] });
      void navigate({ to: '/skills' });
    } catch {
      toast('error', 'Couldn’t archive the skill. Try again.');
    }
  };
  return (
    <section data-slot="skill" className="mx-auto flex w-full max-w-3xl flex-col gap-5 px-6 py-6">
      <header>
        <h1 className="flex items-center gap-2 text-xl font-semibold">{s.name}<Badge tone={s.status === 'active' ? 'accent' : 'outline'}>{STATUS_LABELS[s.status] ?? s.status}</Badge></h1>
        <p className="text-text-secondary">{s.description}</p>
      </header>
      {archived && <p role="status" className="rounded-[var(--wendral-radius)] bg-deep px-3 py-2 text-text-secondary">This skill is archived. Publishing is disabled.</p>}
      <section aria-label="Instructions" className="flex flex-col gap-2">
        <h2 className="font-medium">Instructions</h2>
        <InstructionsEditor value={instructions} onChange={setInstructions} />
      </section>
      <section aria-label="Bundled files" className="flex flex-col gap-2">
        <h2 className="font-medium">Bundled files</h2>
        <p className="text-[0.8125rem] text-text-secondary">Publishing replaces the bundle — include every file you want in this version.</p>
        <ul className="flex flex-col gap-1">
          {staged.map((f) => (
            <li key={f.path} data-slot="bundle-file" className="flex items-center gap-2 rounded-[var(--wendral-radius)] border border-line bg-surface px-2 py-1.5">
              <FileText className="size-4 text-text-tertiary" aria-hidden="true" />
              <span className="min-w-0 flex-1 truncate">{f.path}</span>
              <span className="text-[0.75rem] text-text-tertiary">{formatSize(new TextEncoder().encode(f.content).length)}</span>
              <Button size="icon-xs" variant="ghost" aria-label={`Remove ${f.path}`} onClick={() => setStaged(staged.filter((x) => x.path !== f.path))}><X className="size-3.5" aria-hidden="true" /></Button>
            </li>
          ))}
        </ul>
        <label className="inline-flex w-fit">
          <input type="file" multiple className="sr-only" aria-label="Add files" disabled={archived} onChange={(e) => { void addFiles(e.target.files); e.target.value = ''; }} />
          <Button asChild variant="outline" size="sm"><span>Add files</span></Button>
        </label>
        {stageErrors.map((e) => <p key={e} role="alert" className="text-[0.8125rem] text-danger">{e}</p>)}
        {failure && <p role="alert" data-slot="form-error" className="text-[0.8125rem] text-danger">{failure}</p>}
        <div><Button disabled={archived || busy} onClick={() => void publish()}>{busy ? 'Publishing…' : 'Publish with files'}</Button></div>
      </section>
      <section aria-label="Version history" className="flex flex-col gap-1">
        <h2 className="font-medium">Version history</h2>
        {(versions.data ?? []).length === 0 && <p className="text-text-secondary">Nothing published yet.</p>}
        <ul>{[...(versions.data ?? [])].sort((a, b) => b.version - a.version).map((v) => (
          <li key={v.version} className="flex gap-3 text-[0.8125rem]"><span className="font-medium">v{v.version}</span><span className="text-text-secondary">{updated(v.publishedAt)}</span>{typeof v.size === 'number' && <span className="text-text-tertiary">{formatSize(v.size)}</span>}</li>
        ))}</ul>
      </section>
      <section aria-label="Details" className="text-[0.8125rem] text-text-secondary">
        <h2 className="font-medium text-text">Details</h2>
        <p>Slug /{s.slug} · Updated {updated(s.updatedAt)}</p>
      </section>
      {!archived && (
        <section aria-label="Danger zone" className="flex flex-col gap-2 rounded-[calc(var(--wendral-radius)*1.5)] border border-danger/40 p-3">
          <h2 className="font-medium">Danger zone</h2>
          <div><Button variant="destructive" onClick={() => setArchiving(true)}>Archive skill</Button></div>
        </section>
      )}
      <ConfirmDialog open={archiving} onOpenChange={setArchiving} title="Archive skill?" destructive confirmLabel="Archive skill"
        description={`${s.name} will be hidden and detached from agents on their next run. You can't undo this from here.`} onConfirm={() => void archive()} />
    </section>
  );
}
