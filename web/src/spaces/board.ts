// What a space's board says about its agents: the "now" record (the work
// under way, by phase, and the agent members' availability) and the space's
// directory (its agents' availability). While a screen observes either
// record, the agents it names at work feed the live-activity registry as its
// "space-board" source, so their dots light up beside the space's screens.
import type { QueryCache, QueryClient } from '@tanstack/react-query';
import { api, apiPath } from '../gateway/api';
import { removeActivitySource, setActivitySource, type Activity } from '../inbox/activity';

export interface NowItem { id: string; title: string; status?: string | null; agentId?: string | null; taskId?: string | null; at?: string | null; phase?: string | null }
export interface BoardMember { id: string; kind?: string | null; name?: string | null; displayName?: string | null; availability?: string | null }
export interface SpaceNow {
  /** What the board lists: the work entries that have an id and a title. */
  items: NowItem[];
  working: Array<{ agentId?: string | null; phase?: string | null }>;
  members: BoardMember[];
}
export interface SpaceDirectory { agents: BoardMember[] }

const WAITING_PHASES = ['waiting_for_approval', 'waiting_for_input', 'waiting_on_human'];
const IDLE_PHASES = ['', 'idle', 'offline', 'error', 'waiting_for_slot'];

/** A phase as activity: waiting on a person, not working, or working (any phase not named idle). */
export function boardPhase(phase: string | null | undefined): Activity | null {
  const p = phase ?? '';
  if (WAITING_PHASES.includes(p)) return 'waiting';
  if (IDLE_PHASES.includes(p)) return null;
  return 'working';
}

const isObject = (x: unknown): x is Record<string, unknown> => !!x && typeof x === 'object' && !Array.isArray(x);
const isItem = (x: unknown): x is NowItem => isObject(x) && typeof x.id === 'string' && typeof x.title === 'string';
const isMember = (x: unknown): x is BoardMember => isObject(x) && typeof x.id === 'string';

/** The "now" answer: a record {working, members}, or (from older services) the bare list of work. */
export function readSpaceNow(raw: unknown): SpaceNow {
  const data = isObject(raw) && 'data' in raw ? raw.data : raw;
  if (Array.isArray(data)) return { items: data.filter(isItem), working: [], members: [] };
  if (!isObject(data)) return { items: [], working: [], members: [] };
  const working = (Array.isArray(data.working) ? data.working : []).filter(isObject) as SpaceNow['working'];
  const listed = Array.isArray(data.items) ? data.items : working;
  return { items: listed.filter(isItem), working, members: (Array.isArray(data.members) ? data.members : []).filter(isMember) };
}

export function readSpaceDirectory(raw: unknown): SpaceDirectory {
  const data = isObject(raw) && 'data' in raw && isObject(raw.data) ? raw.data : raw;
  return { agents: (isObject(data) && Array.isArray(data.agents) ? data.agents : []).filter(isMember) };
}

/** Agents at work on the boards, waiting winning over working when an agent shows up twice. */
export function spaceBoardAgents(boards: Array<{ now?: SpaceNow; directory?: SpaceDirectory }>): Record<string, Activity> {
  const out: Record<string, Activity> = {};
  const mark = (agentId: unknown, activity: Activity | null) => {
    if (typeof agentId !== 'string' || !agentId || !activity) return;
    if (out[agentId] !== 'waiting') out[agentId] = activity;
  };
  for (const { now, directory } of boards) {
    for (const w of now?.working ?? []) mark(w.agentId, boardPhase(w.phase));
    for (const m of now?.members ?? []) if (m.kind === 'agent' && m.availability === 'working') mark(m.id, 'working');
    for (const a of directory?.agents ?? []) if (a.availability === 'working') mark(a.id, 'working');
  }
  return out;
}

export const SPACE_NOW_POLL_MS = 120_000;
export const spaceNowKey = (spaceId: string) => ['spaces-v2', spaceId, 'now'];
export const spaceDirectoryKey = (spaceId: string) => ['spaces-v2', spaceId, 'directory'];
/** What is going on in a space right now, for the board at the top of its channels; asked every two minutes. */
export const fetchSpaceNow = async (spaceId: string) => readSpaceNow(await api.api.getRaw<unknown>(apiPath('spaces', spaceId, 'now')));
export const fetchSpaceDirectory = async (spaceId: string) => readSpaceDirectory(await api.api.getRaw<unknown>(apiPath('spaces', spaceId, 'directory')));

const isBoardKey = (key: readonly unknown[]) => key[0] === 'spaces-v2' && (key[2] === 'now' || key[2] === 'directory') && key.length === 3;

/** The boards of the space records some screen observes. */
export function observedBoards(cache: QueryCache): Array<{ now?: SpaceNow; directory?: SpaceDirectory }> {
  const bySpace = new Map<string, { now?: SpaceNow; directory?: SpaceDirectory }>();
  for (const q of cache.findAll({ queryKey: ['spaces-v2'] })) {
    if (!isBoardKey(q.queryKey) || q.getObserversCount() === 0 || q.state.data === undefined) continue;
    const [, spaceId, what] = q.queryKey as [string, string, 'now' | 'directory'];
    const board = bySpace.get(spaceId) ?? bySpace.set(spaceId, {}).get(spaceId)!;
    if (what === 'now') board.now = q.state.data as SpaceNow;
    else board.directory = q.state.data as SpaceDirectory;
  }
  return [...bySpace.values()];
}

/**
 * Keeps the "space-board" source in step with the observed boards until the
 * answered function is called, which removes the source. Changes are
 * gathered once per microtask: the cache also reports queries built while a
 * screen renders, and the registry must not change in the middle of one.
 */
export function watchSpaceBoards(client: QueryClient): () => void {
  const cache = client.getQueryCache();
  let queued = false;
  let on = true;
  const publish = () => {
    queued = false;
    if (on) setActivitySource('space-board', spaceBoardAgents(observedBoards(cache)));
  };
  const off = cache.subscribe((e) => {
    if (queued || !isBoardKey(e.query.queryKey)) return;
    queued = true;
    queueMicrotask(publish);
  });
  publish();
  return () => {
    on = false;
    off();
    removeActivitySource('space-board');
  };
}
