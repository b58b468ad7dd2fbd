// Skills: their value sets, the bundle of accompanying files staged for a
// version (limits, the reserved instructions name) and the publish call.
import { api, apiPath, fetchAllPages, withQuery } from '../gateway/api';
import { ApiServerError } from '../gateway/errors';
import { session } from '../session/session';

export const MAX_FILES = 20;
export const MAX_FILE_BYTES = 1_000_000;
export const MAX_TOTAL_BYTES = 4_194_304;
export const RESERVED_NAME = 'SKILL.md';

export type SkillStatus = 'draft' | 'active' | 'archived';
export const STATUS_LABELS: Record<SkillStatus, string> = { draft: 'Draft', active: 'Active', archived: 'Archived' };

export interface SkillVersion {
  id?: string;
  version: number;
  publishedAt?: string | null;
  size?: number | null;
  instructions?: string;
  files?: BundleFile[];
}

export interface Skill {
  id: string;
  name: string;
  slug: string;
  description: string;
  summary?: string | null;
  status: SkillStatus;
  updatedAt?: string | null;
  latestVersion?: SkillVersion | null;
}

export interface BundleFile {
  path: string;
  content: string;
}

/** A file as the drop or picker gave it: its text, or why it could not be read. */
export interface DroppedFile {
  name: string;
  path?: string;
  text: string | null;
}

export const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;

export function mbText(bytes: number): string {
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

function cleanPath(file: DroppedFile): string {
  return (file.path ?? file.name).replace(/\\/g, '/').split('/').filter((s) => s !== '' && s !== '.').join('/');
}

/** Stages dropped files over the current bundle: a file with the same path replaces the staged one. */
export function stageFiles(staged: BundleFile[], dropped: DroppedFile[]): { staged: BundleFile[]; errors: string[] } {
  const next = [...staged];
  const errors: string[] = [];
  for (const f of dropped) {
    const path = cleanPath(f);
    const base = path.split('/').pop() ?? path;
    if (base.toLowerCase() === RESERVED_NAME.toLowerCase()) {
      errors.push('SKILL.md is reserved for the instructions body.');
      continue;
    }
    if (f.text === null) {
      errors.push(`Couldn't read ${f.name}. Only text files are supported.`);
      continue;
    }
    if (utf8Bytes(f.text) > MAX_FILE_BYTES) {
      errors.push(`${f.name} is over the 1 MB limit.`);
      continue;
    }
    const at = next.findIndex((s) => s.path === path);
    if (at >= 0) next[at] = { path, content: f.text };
    else if (next.length >= MAX_FILES) errors.push(tooManyFilesText());
    else next.push({ path, content: f.text });
  }
  return { staged: next, errors };
}

export const tooManyFilesText = (max = MAX_FILES) => `A skill can bundle up to ${max} files. Remove some to publish.`;
export const tooLargeText = (maxBytes = MAX_TOTAL_BYTES) => `A skill's files can total up to ${mbText(maxBytes)}. Remove some to publish.`;

/** What stops a bundle from being published, checked before it is sent. */
export function bundleProblem(files: BundleFile[]): string | null {
  if (files.length > MAX_FILES) return tooManyFilesText();
  if (files.reduce((n, f) => n + utf8Bytes(f.content), 0) > MAX_TOTAL_BYTES) return tooLargeText();
  return null;
}

/** The text of a refused publish. */
export function publishErrorText(error: unknown): string {
  if (error instanceof ApiServerError) {
    const data = (error.details ?? {}) as { max?: unknown; maxFiles?: unknown; maxBytes?: unknown };
    if (error.code === 'SKILL_TOO_MANY_FILES') {
      const max = Number(data.maxFiles ?? data.max);
      return tooManyFilesText(Number.isFinite(max) && max > 0 ? max : MAX_FILES);
    }
    if (error.code === 'SKILL_FILES_TOO_LARGE') {
      const max = Number(data.maxBytes ?? data.max);
      return tooLargeText(Number.isFinite(max) && max > 0 ? max : MAX_TOTAL_BYTES);
    }
    if (error.code === 'SKILL_ARCHIVED') return 'This skill is archived. Publishing is disabled.';
    if (error.message) return error.message;
  }
  return 'Couldn’t publish. Please try again.';
}

const INSTRUCTION_TYPES = /\.(md|mdx|markdown|txt)$/i;
/** Whether a file dropped on the instructions editor may replace them. */
export const acceptsInstructionsFile = (name: string, type = '') => INSTRUCTION_TYPES.test(name) || type.startsWith('text/');

function orgId(): string {
  const id = session.get().activeOrgId;
  if (!id) throw new Error('no active organization');
  return id;
}

export const skillsKey = () => ['skills', 'list'] as const;
export const skillKey = (id: string) => ['skills', id] as const;
export const skillVersionsKey = (id: string) => ['skills', id, 'versions'] as const;

export function fetchSkills(): Promise<Skill[]> {
  return fetchAllPages((cursor) => api.api.getList<Skill>(withQuery(apiPath('orgs', orgId(), 'skills'), { limit: 100, cursor })), { label: 'skills' });
}

export async function fetchSkill(id: string): Promise<Skill> {
  const answer = await api.api.get<Skill | { skill: Skill }>(apiPath('skills', id));
  return (answer as { skill?: Skill }).skill ?? (answer as Skill);
}

export function fetchSkillVersions(id: string): Promise<SkillVersion[]> {
  return fetchAllPages((cursor) => api.api.getList<SkillVersion>(withQuery(apiPath('skills', id, 'versions'), { limit: 100, cursor })), { label: 'skill versions' });
}

export interface NewSkill {
  name: string;
  slug: string;
  description: string;
  instructions: string;
}

export async function createSkill(body: NewSkill): Promise<Skill> {
  const answer = await api.api.post<Skill | { skill: Skill }>(apiPath('orgs', orgId(), 'skills'), body);
  return (answer as { skill?: Skill }).skill ?? (answer as Skill);
}

export function patchSkill(id: string, patch: Partial<Pick<Skill, 'name' | 'description' | 'summary' | 'status'>>): Promise<unknown> {
  return api.api.patch(apiPath('skills', id), patch);
}

export function archiveSkill(id: string): Promise<void> {
  return api.api.delete(apiPath('skills', id));
}

export async function publishVersion(id: string, instructions: string, files?: BundleFile[]): Promise<SkillVersion> {
  const body: Record<string, unknown> = { instructions };
  if (files) body.files = files.map((f) => ({ path: f.path, content: f.content }));
  const answer = await api.api.post<{ version: SkillVersion } | SkillVersion>(apiPath('skills', id, 'versions'), body);
  return (answer as { version?: SkillVersion }).version ?? (answer as SkillVersion);
}
