// Small rules of the chat engine: tool names, gate outcomes, error texts.
import type { NotRunReason } from './types';

/** A tool name compared without "mcp_call:" and without a server prefix up to "__". */
export function baseToolName(name: string | null | undefined): string {
  let n = (name ?? '').replace(/^mcp_call:/, '');
  const i = n.indexOf('__');
  if (i >= 0) n = n.slice(i + 2);
  return n;
}

export const TERMINAL_TOOLS = new Set(['run_command', 'run_code', 'sandbox_exec']);
export const STANDALONE_TOOLS = new Set(['recall']);

function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  try {
    return JSON.stringify(value);
  } catch {
    return '';
  }
}

/** The gate outcome a tool's error or result names, if any. */
export function gateOutcome(error: unknown, result: unknown): NotRunReason | null {
  for (const t of [textOf(error), textOf(result)]) {
    if (t.includes('tool_gate_confirm_timeout:')) return 'expired';
    if (t.includes('tool_gate_confirm_declined:') && t.trim() !== 'tool_gate_confirm_declined:no_hook') return 'declined';
    if (t.includes('tool_gate_confirm_superseded:')) return 'superseded';
    if (t.includes('turn_not_resumable:')) return 'lost';
    if (t.includes('turn_stopped')) return 'stopped';
  }
  return null;
}

/** A result that reports a failure of its own. */
export function resultReportsError(result: unknown): boolean {
  if (typeof result !== 'object' || result === null) return false;
  const r = result as Record<string, unknown>;
  return r.ok === false || r.isError === true || (typeof r.error === 'string' && r.error !== '');
}

/** A "remember" call that answered ok but remembered nothing. */
export function rememberedNothing(toolName: string, external: boolean | undefined, result: unknown): boolean {
  if (external || baseToolName(toolName) !== 'remember') return false;
  if (typeof result !== 'object' || result === null) return false;
  const r = result as Record<string, unknown>;
  return r.ok !== false && (r.remembered === false || r.saved === false);
}

const CODE_TEXTS: Record<string, string> = {
  PAYLOAD_TOO_LARGE: 'This message is too large to send. Shorten it and try again.',
  text_too_long: 'This message is too long to send. Shorten it and try again.',
  text_envelope_too_long: 'This message is too long to send once its context is added. Shorten it and try again.',
  wallet_check_unavailable: "Your organization's credits couldn't be checked just now, so this message wasn't sent. Try again in a moment.",
  stream_interrupted: 'The stream was interrupted.',
};
export const GENERIC_ERROR = 'Something went wrong. Please try again.';
export const NETWORK_ERROR = "Couldn't reach Wendral. Check your connection and try again.";
export const INTERRUPTED = 'Answer interrupted — the connection dropped mid-reply.';

export interface ApiErrorParts {
  status: number;
  code: string | null;
  message: string | null;
  details: unknown;
}

/** "403:{...}" read as an API error, else null. */
export function parseStatusBody(message: string): ApiErrorParts | null {
  const m = /^(\d{3}):([\s\S]*)$/.exec(message);
  if (!m) return null;
  let code: string | null = null;
  let text: string | null = null;
  let details: unknown;
  try {
    const body = JSON.parse(m[2]) as { error?: { code?: unknown; message?: unknown; details?: unknown; data?: unknown } };
    if (body && typeof body.error === 'object' && body.error) {
      code = typeof body.error.code === 'string' ? body.error.code : null;
      text = typeof body.error.message === 'string' ? body.error.message : null;
      details = body.error.details ?? body.error.data;
    }
  } catch {
    text = m[2].trim() || null;
  }
  return { status: Number(m[1]), code, message: text, details };
}

export function isWalletRefusal(parts: ApiErrorParts | null): boolean {
  const reason = (parts?.details as { reason?: unknown } | undefined)?.reason;
  return typeof reason === 'string' && reason.startsWith('wallet_');
}

function looksMachineMade(text: string): boolean {
  const t = text.trim();
  if (t === '') return true;
  if (/^[{[<]/.test(t) || /^[a-z]/.test(t)) return true;
  if (!/\s/.test(t) && (/[_/:]/.test(t) || /^[A-Z0-9]+$/.test(t))) return true;
  return false;
}

function fieldErrorOnText(details: unknown): boolean {
  if (typeof details !== 'object' || details === null) return false;
  const d = details as Record<string, unknown>;
  const fields = (d.fieldErrors ?? d.fields ?? d) as Record<string, unknown>;
  return typeof fields === 'object' && fields !== null && 'text' in fields;
}

/** The text shown for an "error" frame's message or a failed call. */
export function errorText(message: string, options: { network?: boolean } = {}): { text: string; wallet: boolean } {
  if (options.network) return { text: NETWORK_ERROR, wallet: false };
  const parts = parseStatusBody(message);
  if (parts) {
    const wallet = isWalletRefusal(parts);
    const code = parts.code ?? '';
    if (code === 'VALIDATION_ERROR' && fieldErrorOnText(parts.details)) return { text: CODE_TEXTS.text_too_long, wallet };
    if (code in CODE_TEXTS) return { text: CODE_TEXTS[code], wallet };
    const m = parts.message ?? '';
    return { text: m && !looksMachineMade(m) ? m : GENERIC_ERROR, wallet };
  }
  if (message in CODE_TEXTS) return { text: CODE_TEXTS[message], wallet: false };
  return { text: looksMachineMade(message) ? GENERIC_ERROR : message, wallet: false };
}

/** Shortens to n characters: whitespace collapsed, cut at a late space, trailing punctuation dropped, "…" added. */
export function shorten(text: string | null | undefined, n = 90): string | null {
  const t = (text ?? '').replace(/\s+/g, ' ').trim();
  if (t === '') return null;
  const chars = [...t];
  if (chars.length <= n) return t;
  let cut = chars.slice(0, n).join('');
  const space = cut.lastIndexOf(' ');
  if (space > n * 0.6) cut = cut.slice(0, space);
  cut = cut.replace(/[\s,.;:–—-]+$/u, '');
  return `${cut}…`;
}
