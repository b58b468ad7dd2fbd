// Opening one part of a chunked review: the chunk artifact is found by its
// origin ref (it may not exist yet right after the run: "none" is asked
// again after 300, 600, 1,200 and 2,400 ms), then read with its content.
import { api, apiPath, withQuery } from '../gateway/api';
import { ApiServerError } from '../gateway/errors';
import { fetchArtifact } from './artifactFile';

export const RESOLVE_WAITS_MS = [300, 600, 1_200, 2_400] as const;

export interface ResolveDeps {
  /** The artifact id the origin ref names, or null for none (a 404). */
  resolve(originRef: string, spaceId: string | null): Promise<string | null>;
  sleep(ms: number): Promise<void>;
}

/** The id behind a resolve answer: {id}, {fileId}, {file: {id}} or {artifact: {file: {id}}}. */
export function resolvedId(answer: unknown): string | null {
  const a = answer as { id?: unknown; fileId?: unknown; file?: { id?: unknown }; artifact?: { id?: unknown; file?: { id?: unknown } } } | null;
  const id = a?.id ?? a?.fileId ?? a?.file?.id ?? a?.artifact?.file?.id ?? a?.artifact?.id;
  return typeof id === 'string' && id !== '' ? id : null;
}

export const cloudResolve: ResolveDeps = {
  async resolve(originRef, spaceId) {
    try {
      return resolvedId(await api.api.get(withQuery(apiPath('artifacts', 'resolve'), { spaceId: spaceId ?? '', originRef })));
    } catch (e) {
      if (e instanceof ApiServerError && e.status === 404) return null;
      throw e;
    }
  },
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
};

/** The artifact id of a chunk, asking again while there is none; null when it never came. */
export async function resolveChunk(originRef: string, spaceId: string | null, deps: ResolveDeps = cloudResolve): Promise<string | null> {
  for (let attempt = 0; ; attempt++) {
    const id = await deps.resolve(originRef, spaceId);
    if (id !== null || attempt >= RESOLVE_WAITS_MS.length) return id;
    await deps.sleep(RESOLVE_WAITS_MS[attempt]);
  }
}

export class ChunkMissing extends Error {
  constructor() {
    super('review chunk: not found');
  }
}

/** The chunk artifact's text. */
export async function loadChunkSource(originRef: string, spaceId: string | null, deps: ResolveDeps = cloudResolve, read = fetchArtifact): Promise<string> {
  const id = await resolveChunk(originRef, spaceId, deps);
  if (id === null) throw new ChunkMissing();
  const record = await read(id);
  if (typeof record.content !== 'string') throw new ChunkMissing();
  return record.content;
}
