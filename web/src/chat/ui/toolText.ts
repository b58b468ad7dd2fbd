// Words of the tool rows: labels, verb classes, statuses and the run summary.
import { baseToolName } from '../rules';
import type { ToolCall } from '../types';
import { formatDuration } from './displayItems';

export type VerbClass = 'run' | 'send' | 'write' | 'delete' | 'read' | 'search' | 'list' | 'memory-write' | 'memory-read' | 'delegate' | 'other';
export const CLASS_ORDER: VerbClass[] = ['run', 'send', 'write', 'delete', 'read', 'search', 'list', 'memory-write', 'memory-read', 'delegate', 'other'];

export function verbClass(name: string): VerbClass {
  const n = baseToolName(name).toLowerCase();
  if (/^(run_command|run_code|sandbox_exec)$/.test(n) || n.startsWith('run_')) return 'run';
  if (n === 'remember') return 'memory-write';
  if (n === 'recall') return 'memory-read';
  if (n === 'dispatch_agent' || n === 'mention_agent') return 'delegate';
  if (/(^|[._])(send|post|reply|email|message)/.test(n)) return 'send';
  if (/(^|[._])(delete|remove|archive)/.test(n)) return 'delete';
  if (/(^|[._])(write|create|update|edit|export|save|append)/.test(n)) return 'write';
  if (/(^|[._])(search|find|query|lookup)/.test(n)) return 'search';
  if (/(^|[._])list/.test(n)) return 'list';
  if (/(^|[._])(read|get|fetch|view|open|browse|load)/.test(n)) return 'read';
  return 'other';
}

const CLAUSE: Record<VerbClass, (n: number) => string> = {
  run: (n) => `ran ${n} ${n === 1 ? 'command' : 'commands'}`,
  send: (n) => `sent ${n} ${n === 1 ? 'message' : 'messages'}`,
  write: (n) => `made ${n} ${n === 1 ? 'change' : 'changes'}`,
  delete: (n) => `deleted ${n} ${n === 1 ? 'item' : 'items'}`,
  read: (n) => `read ${n} ${n === 1 ? 'source' : 'sources'}`,
  search: (n) => `ran ${n} ${n === 1 ? 'search' : 'searches'}`,
  list: (n) => `listed ${n} ${n === 1 ? 'collection' : 'collections'}`,
  'memory-write': (n) => `saved ${n} ${n === 1 ? 'memory' : 'memories'}`,
  'memory-read': (n) => `recalled ${n} ${n === 1 ? 'memory' : 'memories'}`,
  delegate: (n) => `handed off ${n} ${n === 1 ? 'task' : 'tasks'}`,
  other: (n) => `used ${n} ${n === 1 ? 'tool' : 'tools'}`,
};

/** One line for a run of tools: clauses by class in fixed order, then failures and refusals. */
export function runSummary(calls: ToolCall[]): string {
  const counted = calls.filter((c) => c.notRunReason !== 'skipped');
  const running = counted.filter((c) => c.status === 'running').length;
  const byClass = new Map<VerbClass, number>();
  for (const c of counted) byClass.set(verbClass(c.toolName), (byClass.get(verbClass(c.toolName)) ?? 0) + 1);
  const clauses = CLASS_ORDER.filter((k) => byClass.has(k)).map((k) => CLAUSE[k](byClass.get(k)!));
  const laterOk = (i: number) => counted.slice(i + 1).some((c) => baseToolName(c.toolName) === 'codemode' && c.status === 'complete');
  const failed = counted.filter((c, i) => c.status === 'failed' && !(baseToolName(c.toolName) === 'codemode' && laterOk(i))).length;
  const refused = counted.filter((c) => c.status === 'not_run' && c.notRunReason === 'declined').length;
  if (failed) clauses.push(`${failed} failed`);
  if (refused) clauses.push(`${refused} not approved`);
  if (running) clauses.push(`${running} running`);
  const text = clauses.join(', ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function humanToolName(name: string): string {
  const n = baseToolName(name).replace(/^.*\./, '').replace(/[_-]+/g, ' ').trim();
  return n ? n.charAt(0).toUpperCase() + n.slice(1) : 'Tool';
}

export function toolLabel(call: ToolCall): string {
  const n = baseToolName(call.toolName);
  if (n === 'load_skill' || n === 'skill') {
    const name = (call.args as { name?: unknown } | null)?.name;
    const done = call.status !== 'running';
    return typeof name === 'string' && name ? `${done ? 'Loaded' : 'Loading'} ${name} skill` : done ? 'Loaded skill' : 'Loading skill';
  }
  const object = humanToolName(call.toolName).replace(/^(Search|Read|List)\s*/i, '').toLowerCase();
  const cls = verbClass(call.toolName);
  if (cls === 'search' && object) return `Searching ${object}`;
  if (cls === 'read' && object) return `Reading ${object}`;
  if (cls === 'list' && object) return `Listing ${object}`;
  return humanToolName(call.toolName);
}

export function toolTarget(call: ToolCall): string | null {
  const args = (call.args ?? {}) as Record<string, unknown>;
  const n = baseToolName(call.toolName);
  if (n === 'browse' && typeof args.url === 'string') {
    try {
      const u = new URL(args.url);
      return u.host + u.pathname;
    } catch {
      return args.url;
    }
  }
  if ((n === 'read_document' || n === 'view_pages') && typeof (args.attachmentId ?? args.fileId ?? args.name) === 'string') return String(args.name ?? args.attachmentId ?? args.fileId);
  if (n === 'read_file' && typeof args.path === 'string') {
    const after = args.path.split('/attachments/')[1];
    if (after) return after.replace(/(\.[A-Za-z0-9]+)\.txt$/, '$1');
  }
  for (const k of ['detail', 'query', 'q', 'sheet', 'path', 'name', 'title', 'command']) if (typeof args[k] === 'string' && args[k]) return String(args[k]);
  return null;
}

const OUTCOME: Record<VerbClass, string> = {
  send: 'Not sent', 'memory-write': 'Not saved', run: 'Not run', write: 'Not run', delete: 'Not run', read: 'Not run', search: 'Not run',
  list: 'Not run', 'memory-read': 'Not run', delegate: 'Not run', other: 'Not run',
};
const NOT_RUN: Record<string, string> = {
  declined: 'declined', expired: 'approval expired', stopped: 'turn stopped', superseded: 'replaced by a newer request', lost: 'connection lost', skipped: 'skipped',
};
const CONSEQUENCE: Record<VerbClass, string> = { send: 'this wasn’t sent', 'memory-write': 'nothing was saved', run: 'this didn’t run', write: 'this didn’t run', delete: 'this didn’t run', read: 'this didn’t run', search: 'this didn’t run', list: 'this didn’t run', 'memory-read': 'this didn’t run', delegate: 'this didn’t run', other: 'this didn’t run' };

export function resultCount(result: unknown): string | null {
  const r = result as Record<string, unknown> | null;
  const list = Array.isArray(result) ? result : Array.isArray(r?.results) ? (r!.results as unknown[]) : Array.isArray(r?.items) ? (r!.items as unknown[]) : null;
  const count = list ? list.length : typeof r?.count === 'number' ? r.count : typeof r?.rows === 'number' ? r.rows : null;
  if (count === null) return null;
  const more = r?.hasMore === true;
  return count === 1 && !more ? '1 result' : `${count}${more ? '+' : ''} results`;
}

export function toolStatus(call: ToolCall, opts: { interrupted: boolean; awaitingApproval: boolean; now: number }): { text: string; tone: 'muted' | 'danger' | 'warning' | 'positive' } {
  if (opts.awaitingApproval) return { text: 'Waiting for approval', tone: 'warning' };
  if (call.status === 'running') {
    if (opts.interrupted) return { text: 'Interrupted', tone: 'warning' };
    return { text: `Still working… ${formatDuration(opts.now - (call.startedAtMs ?? opts.now))}`, tone: 'muted' };
  }
  if (call.status === 'failed') return { text: call.durationMs !== undefined ? `Failed · ${formatDuration(call.durationMs)}` : 'Failed', tone: 'danger' };
  if (call.status === 'not_run') return { text: `${OUTCOME[verbClass(call.toolName)]} · ${NOT_RUN[call.notRunReason ?? 'lost']}`, tone: 'warning' };
  const count = resultCount(call.result);
  return { text: count ? `Done · ${count}` : 'Done', tone: 'positive' };
}

export function notRunExplanation(call: ToolCall): string | null {
  if (call.status !== 'not_run') return null;
  const c = CONSEQUENCE[verbClass(call.toolName)];
  switch (call.notRunReason) {
    case 'declined': return `The approval was declined, so ${c}.`;
    case 'expired': return `The approval wasn’t answered in time, so ${c}. Ask again whenever you want it.`;
    case 'stopped': return `The turn was stopped while this was waiting for approval, so ${c}.`;
    case 'superseded': return `A newer request replaced this one before it was answered, so ${c}.`;
    case 'lost': return `The turn ended before your answer reached it, so ${c}. Ask again whenever you want it.`;
    case 'skipped': return 'This wasn’t saved, so nothing was added to memory.';
    default: return null;
  }
}
