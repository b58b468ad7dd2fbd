// Signing an agent in to Claude: the core runs the browser sign-in and the
// code exchange; the page stores the token for the agent.
import { api, apiPath } from '../gateway/api';
import { queryClient } from '../gateway/queryClient';
import { invoke } from '../ipc/core';
import { t } from '../lib/i18n';

export const EXPIRES_SOON_MS = 2_592_000_000;

export interface ClaudeState {
  connected: boolean;
  expiresAt?: string | null;
}

export const claudeStateKey = (agentId: string) => ['agents', agentId, 'claude'];

/** Only whether it is connected and until when: a token in the answer never reaches the query cache. */
export async function getClaudeState(agentId: string): Promise<ClaudeState> {
  const answer = await api.api.get<Partial<ClaudeState> | null>(apiPath('agents', agentId, 'claude'));
  return { connected: answer?.connected === true, expiresAt: typeof answer?.expiresAt === 'string' ? answer.expiresAt : null };
}

/** Opens the sign-in page in the browser; answers its address for copying. */
export function beginClaudeSignIn(): Promise<string> {
  return invoke<string>('claude_auth_begin');
}

/** Exchanges the pasted code and stores the token for the agent. Nothing is sent for a blank code. */
export async function completeClaudeSignIn(agentId: string, code: string): Promise<{ ok: boolean; message?: string }> {
  if (code.trim() === '') return { ok: false };
  try {
    const tokens = await invoke<{ access_token: string; expires_at: number | null }>('claude_auth_complete', { code: code.trim() });
    const body: Record<string, unknown> = { token: tokens.access_token };
    if (typeof tokens.expires_at === 'number') body.expiresAt = new Date(tokens.expires_at * 1000).toISOString();
    await api.api.put(apiPath('agents', agentId, 'claude'), body);
    void queryClient.invalidateQueries({ queryKey: claudeStateKey(agentId) });
    return { ok: true };
  } catch (e) {
    return { ok: false, message: e instanceof Error ? e.message : typeof e === 'string' ? e : t('auth.claude.failed') };
  }
}

export async function disconnectClaude(agentId: string): Promise<{ ok: boolean; message?: string }> {
  try {
    await api.api.delete(apiPath('agents', agentId, 'claude'));
    void queryClient.invalidateQueries({ queryKey: claudeStateKey(agentId) });
    return { ok: true };
  } catch {
    return { ok: false, message: t('auth.claude.disconnectFailed') };
  }
}

export function expiresSoon(state: ClaudeState, now = Date.now()): boolean {
  if (!state.connected || !state.expiresAt) return false;
  const at = Date.parse(state.expiresAt);
  return !Number.isNaN(at) && at - now <= EXPIRES_SOON_MS;
}
