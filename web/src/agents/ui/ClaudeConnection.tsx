// An agent's Claude subscription: the browser sign-in, the pasted code, the
// expiry warning and disconnecting. The access token passes through the page
// only in memory, on its way to the cloud.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { ApiServerError } from '../../gateway/errors';
import { Button } from '../../kit/Button';
import { Field } from '../../kit/Field';
import { Input } from '../../kit/Input';
import { toast } from '../../lib/toast';
import { beginClaudeSignIn, claudeStateKey, completeClaudeSignIn, disconnectClaude, expiresSoon, getClaudeState } from '../../session/claude';

export function ClaudeConnection({ agentId }: { agentId: string }) {
  const state = useQuery({ queryKey: claudeStateKey(agentId), queryFn: () => getClaudeState(agentId) });
  const [link, setLink] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const forbidden = state.error instanceof ApiServerError && state.error.status === 403;

  const connect = async () => {
    setError(null);
    setBusy(true);
    try {
      setLink(await beginClaudeSignIn());
    } catch (e) {
      setError(typeof e === 'string' && e.trim() !== '' ? e : 'Could not connect. Nothing was changed.');
    } finally {
      setBusy(false);
    }
  };
  const finish = async () => {
    setBusy(true);
    const outcome = await completeClaudeSignIn(agentId, code);
    setBusy(false);
    setCode('');
    if (outcome.ok) {
      setLink(null);
      toast('success', 'Claude connected.');
    } else setError(outcome.message ?? 'Could not connect. Nothing was changed.');
  };
  const disconnect = async () => {
    const outcome = await disconnectClaude(agentId);
    if (!outcome.ok && outcome.message) toast('error', outcome.message);
  };

  return (
    <section data-slot="claude-connection" aria-label="Claude subscription" className="flex flex-col gap-2 rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface p-4">
      <h2 className="font-medium">Claude subscription</h2>
      {forbidden && <p className="text-text-secondary">Only an org owner or admin can view or manage this connection.</p>}
      {state.data?.connected && (
        <>
          <p className="text-text-secondary">{state.data.expiresAt ? `Connected until ${new Date(state.data.expiresAt).toLocaleDateString()}.` : 'Connected.'}</p>
          {expiresSoon(state.data) && <p role="status" className="text-warning">Expires soon — reconnect to keep this agent coding.</p>}
          <div className="flex gap-2">
            <Button size="sm" variant="outline" onClick={() => void connect()} disabled={busy}>Reconnect</Button>
            <Button size="sm" variant="ghost" onClick={() => void disconnect()}>Disconnect</Button>
          </div>
        </>
      )}
      {state.data && !state.data.connected && !link && (
        <div><Button size="sm" onClick={() => void connect()} disabled={busy}>Connect</Button></div>
      )}
      {link && (
        <form className="flex flex-col gap-2" onSubmit={(e) => { e.preventDefault(); void finish(); }}>
          <p className="text-text-secondary">Waiting for your browser</p>
          <div><Button size="sm" variant="link" onClick={() => void navigator.clipboard?.writeText(link)}>Copy the sign-in link</Button></div>
          <Field label="Code" hint="Approve in your browser, then paste the code Anthropic shows you.">
            <Input value={code} autoComplete="off" spellCheck={false} onChange={(e) => setCode(e.target.value)} />
          </Field>
          <div><Button type="submit" size="sm" disabled={busy || code.trim() === ''}>Finish</Button></div>
        </form>
      )}
      {error && <p role="alert" className="text-[0.8125rem] text-danger">{error}</p>}
    </section>
  );
}
