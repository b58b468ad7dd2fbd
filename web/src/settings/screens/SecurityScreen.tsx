// Security & access: the password change, the sign-in e-mail and the
// account's active sessions.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { ConfirmDialog } from '../../kit/Dialog';
import { Input } from '../../kit/Input';
import { Notice } from '../../kit/Notice';
import { useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { changePassword, FormError, listSessions, PASSWORD_MAX, revokeOtherSessions, type AuthSession } from '../../session/auth';
import { session } from '../../session/session';
import { LoadFailed, RowSkeletons, SettingsGroup, SettingsPage, SettingsRow } from '../ui/Page';

function PasswordForm() {
  const [fields, setFields] = useState({ current: '', next: '', confirm: '' });
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ tone: 'info' | 'error'; lines: string[]; field?: string } | null>(null);
  const set = (k: keyof typeof fields) => (e: React.ChangeEvent<HTMLInputElement>) => setFields((f) => ({ ...f, [k]: e.target.value }));
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setResult(null);
    try {
      const outcome = await changePassword(fields.current, fields.next, fields.confirm);
      if (outcome.ok) {
        setFields({ current: '', next: '', confirm: '' });
        setResult({ tone: 'info', lines: outcome.messages });
      } else setResult({ tone: 'error', lines: [outcome.message] });
    } catch (err) {
      if (err instanceof FormError) setResult({ tone: 'error', lines: [err.message], field: err.field });
      else setResult({ tone: 'error', lines: ['Could not update your password. Please try again.'] });
    } finally {
      setBusy(false);
    }
  };
  const invalid = (f: string) => (result?.tone === 'error' && result.field === f) || undefined;
  return (
    <form data-slot="password-form" onSubmit={(e) => void submit(e)} noValidate className="flex flex-col gap-3 px-4 py-3">
      <label className="flex flex-col gap-1">
        <span className="font-medium">Current password</span>
        <Input type="password" autoComplete="current-password" value={fields.current} onChange={set('current')} />
      </label>
      <label className="flex flex-col gap-1">
        <span className="font-medium">New password</span>
        <Input type="password" autoComplete="new-password" placeholder="At least 8 characters" maxLength={PASSWORD_MAX} value={fields.next} onChange={set('next')} aria-invalid={invalid('newPassword')} />
      </label>
      <label className="flex flex-col gap-1">
        <span className="font-medium">Confirm new password</span>
        <Input type="password" autoComplete="new-password" maxLength={PASSWORD_MAX} value={fields.confirm} onChange={set('confirm')} aria-invalid={invalid('confirm')} />
      </label>
      {result && (
        <Notice tone={result.tone} data-slot="password-result">
          {result.lines.map((l) => <span key={l} className="block">{l}</span>)}
        </Notice>
      )}
      <Button type="submit" className="self-start" disabled={busy}>{busy ? 'Updating' : 'Update password'}</Button>
    </form>
  );
}

function describeSession(s: AuthSession): string {
  const parts = [s.deviceName, s.browser, s.os].filter((p): p is string => typeof p === 'string' && p !== '');
  return parts.length ? parts.join(' · ') : typeof s.userAgent === 'string' ? s.userAgent : 'Unknown device';
}
function lastActive(s: AuthSession): string | null {
  const at = typeof s.lastActiveAt === 'string' ? Date.parse(s.lastActiveAt) : NaN;
  return Number.isNaN(at) ? null : `Last active ${new Date(at).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' })}`;
}

function Sessions() {
  const list = useQuery({ queryKey: ['auth', 'sessions'], queryFn: listSessions });
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const current = list.data?.filter((s) => s.current) ?? [];
  const others = list.data?.filter((s) => !s.current) ?? [];
  const revokeAll = async () => {
    setBusy(true);
    try {
      const answer = (await revokeOtherSessions()) as { revoked?: number } | undefined;
      const count = typeof answer?.revoked === 'number' ? answer.revoked : others.length;
      toast('success', count === 1 ? '1 other device was signed out.' : `${count} other devices were signed out.`);
      setAsking(false);
      void list.refetch();
    } catch {
      toast('error', 'Something went wrong. Please try again.');
    } finally {
      setBusy(false);
    }
  };
  let body;
  if (list.isPending) body = <RowSkeletons />;
  else if (list.isError) body = <LoadFailed text="Could not load sessions" onRetry={() => void list.refetch()} />;
  else if (!list.data.length) body = <p className="px-4 py-3 text-text-secondary">No active sessions</p>;
  else body = (
    <>
      {current.map((s) => (
        <SettingsRow key={s.id} title={describeSession(s)} description={lastActive(s)}><Badge tone="accent">This device</Badge></SettingsRow>
      ))}
      {others.length > 0 && (
        <SettingsRow title={others.length === 1 ? '1 other session' : `${others.length} other sessions`}>
          <Button variant="secondary" size="sm" onClick={() => setAsking(true)}>Revoke all</Button>
        </SettingsRow>
      )}
      {others.map((s) => <SettingsRow key={s.id} title={describeSession(s)} description={lastActive(s)} />)}
    </>
  );
  return (
    <SettingsGroup title="Sessions" description="Devices signed in to your account.">
      {body}
      <ConfirmDialog open={asking} onOpenChange={setAsking} title="Sign out other devices?" destructive busy={busy}
        description="All other devices will be signed out immediately. Your current session is unaffected."
        confirmLabel={busy ? 'Signing out' : 'Sign out others'} onConfirm={() => void revokeAll()} />
    </SettingsGroup>
  );
}

export default function SecurityScreen() {
  const member = useStore(session, (s) => s.member);
  return (
    <SettingsPage slot="security" title="Security & access" description="Manage your password, sign-in methods, and active sessions.">
      <SettingsGroup title="Password"><PasswordForm /></SettingsGroup>
      <SettingsGroup title="Sign-in">
        <SettingsRow title="Email" description={member?.email ?? '—'}>
          <Badge tone={member?.emailVerified ? 'accent' : 'warning'}>{member?.emailVerified ? 'Verified' : 'Unverified'}</Badge>
        </SettingsRow>
      </SettingsGroup>
      <Sessions />
    </SettingsPage>
  );
}
