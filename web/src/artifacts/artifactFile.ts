// The artifact record the artifact page reads, and what it derives from it:
// the kind of a stored file, its display title and where it lives.
import { queryOptions } from '@tanstack/react-query';
import { api, apiPath, withQuery } from '../gateway/api';
import { benchMark } from '../lib/benchMarks';
import { extensionOf } from '../viewers/kind';
import { kindOfType, type ArtifactKind } from './kinds';

export interface ArtifactRecord {
  file: {
    id: string;
    name: string;
    title?: string | null;
    contentType?: string | null;
    version?: number;
    createdAt?: string;
    updatedAt?: string | null;
    visibility?: 'private' | 'org';
    originRef?: string | null;
    rootFileId?: string | null;
    producedByTaskId?: string | null;
  };
  container?: { type: 'conversation' | 'space' | 'human' | 'org'; conversationId?: string; spaceId?: string; spaceName?: string; producedInSpaceId?: string | null; producedInSpaceName?: string | null } | null;
  content?: string | null;
  authorHumanId?: string;
  grantedVia?: string;
  permissions?: { share?: boolean; delete?: boolean };
  /** What people entered into a live view: shared documents and private notes. */
  state?: { shared?: { documents?: number; entries?: number; contributors?: string[] } | null; personal?: { viewers?: number } | null } | null;
}

/** Whether the artifact holds state people entered, which its page offers to look at. */
export const hasState = (record: ArtifactRecord): boolean =>
  (record.state?.shared?.documents ?? 0) > 0 || (record.state?.personal?.viewers ?? 0) > 0;

export const artifactKey = (id: string) => ['artifacts', id, 'content'] as const;

export function fetchArtifact(id: string): Promise<ArtifactRecord> {
  benchMark('record-asked');
  return api.api.get<ArtifactRecord>(withQuery(apiPath('artifacts', id), { content: 1 })).finally(() => benchMark('record-arrived'));
}

/** The record's query, one for the artifact page and for the route that asks for it ahead. */
export const artifactQuery = (id: string) =>
  queryOptions({ queryKey: artifactKey(id), queryFn: () => fetchArtifact(id), staleTime: 300_000 });

const TEXT_BY_EXTENSION: Record<string, ArtifactKind> = {
  html: 'html', htm: 'html', svg: 'svg', md: 'markdown', markdown: 'markdown', mmd: 'diagram', mermaid: 'diagram', jsx: 'app',
};

/** The kind of a stored artifact, from its media type first and its name second; null for files without text. */
export function kindOfFile(name: string, contentType: string | null | undefined): ArtifactKind | null {
  const type = (contentType ?? '').split(';')[0].trim().toLowerCase();
  const ext = extensionOf(name);
  if (type && type !== 'text/plain' && type !== 'application/octet-stream') {
    const kind = kindOfType(type);
    if (kind !== 'code' || type === 'application/vnd.wendral.code') return kind;
    if (type.startsWith('text/') || type === 'application/json') return TEXT_BY_EXTENSION[ext] ?? 'code';
    return null;
  }
  if (Object.prototype.hasOwnProperty.call(TEXT_BY_EXTENSION, ext)) return TEXT_BY_EXTENSION[ext];
  return type === 'text/plain' ? 'code' : null;
}

/** A file's display title: its title, else its name's words capitalised. */
export function displayTitle(file: { name: string; title?: string | null }): string {
  const title = (file.title ?? '').trim();
  if (title) return title;
  const base = file.name.replace(/\.[^.]*$/, '');
  const words = base.split(/[-_\s]+/).filter(Boolean);
  return words.length ? words.map((w) => w[0].toUpperCase() + w.slice(1)).join(' ') : file.name;
}

/** Where an artifact lives, as its header says it. */
export function placeLabel(record: ArtifactRecord): string {
  if (record.file.visibility === 'org') return 'Shared';
  const c = record.container;
  if (c?.type === 'space') return c.spaceName ? `Space · ${c.spaceName}` : 'Space';
  return record.file.producedByTaskId ? 'Private · task' : 'Private';
}

/** The language of a code artifact by its file name. */
export function languageOf(name: string): string {
  return extensionOf(name) || 'text';
}
