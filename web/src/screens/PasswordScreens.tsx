import { useState, type FormEvent } from 'react';
import { Link, useNavigate, useParams } from '@tanstack/react-router';
import { t } from '../lib/i18n';
import { toast } from '../lib/toast';
import { applyPasswordReset, FormError, requestPasswordReset } from '../session/auth';
import { useTitle } from '../views/useTitle';
import { Field, Notice, Submit } from './Form';

export function ForgotPasswordScreen() {
  const [email, setEmail] = useState('');
  const [busy, setBusy] = useState(false);
  const [state, setState] = useState<{ kind: 'success' | 'error'; text: string; field?: boolean } | null>(null);
  useTitle(t('auth.reset.title'));

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setState(null);
    try {
      const outcome = await requestPasswordReset(email);
      setState(outcome.ok ? { kind: 'success', text: t('auth.reset.sent') } : { kind: 'error', text: outcome.message ?? t('auth.signin.generic') });
    } catch (err) {
      setState({ kind: 'error', text: err instanceof FormError ? err.message : t('auth.signin.generic'), field: err instanceof FormError });
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="flex flex-col gap-4" onSubmit={(e) => void submit(e)} noValidate>
      <h1 className="text-xl font-semibold">{t('auth.reset.heading')}</h1>
      <p className="text-text-secondary">{t('auth.reset.body')}</p>
      {state && !state.field && <Notice kind={state.kind}>{state.text}</Notice>}
      <Field label={t('auth.signin.email')} name="email" type="email" value={email} onChange={(e) => setEmail(e.target.value)} error={state?.field ? state.text : null} />
      <Submit busy={busy}>{t('auth.reset.submit')}</Submit>
      <Link to="/signin" className="text-text-secondary hover:text-text">{t('auth.signin.submit')}</Link>
    </form>
  );
}

export function NewPasswordScreen() {
  const { token } = useParams({ from: '/_auth/forgot-password/$token' });
  const navigate = useNavigate();
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const [expired, setExpired] = useState(false);
  const [error, setError] = useState<{ field?: string; text: string } | null>(null);
  useTitle(t('auth.reset.newTitle'));

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const outcome = await applyPasswordReset(token, password, confirm);
      if (outcome.ok) {
        toast('success', t('auth.reset.done'));
        void navigate({ to: '/signin', replace: true });
      } else if (outcome.expired) setExpired(true);
      else setError({ text: outcome.message });
    } catch (err) {
      setError(err instanceof FormError ? { field: err.field, text: err.message } : { text: t('auth.signin.generic') });
    } finally {
      setBusy(false);
    }
  };

  if (expired) {
    return (
      <div className="flex flex-col gap-4">
        <h1 className="text-xl font-semibold">{t('auth.reset.newTitle')}</h1>
        <Notice kind="error">{t('auth.reset.expired')}</Notice>
        <Link to="/forgot-password" className="text-accent">{t('auth.reset.submit')}</Link>
      </div>
    );
  }
  return (
    <form className="flex flex-col gap-4" onSubmit={(e) => void submit(e)} noValidate>
      <h1 className="text-xl font-semibold">{t('auth.reset.newTitle')}</h1>
      {error && !error.field && <Notice kind="error">{error.text}</Notice>}
      <Field label={t('auth.reset.newPassword')} name="password" type="password" autoComplete="new-password" value={password}
        onChange={(e) => setPassword(e.target.value)} error={error?.field === 'password' ? error.text : null} />
      <Field label={t('auth.reset.confirm')} name="confirm" type="password" autoComplete="new-password" value={confirm}
        onChange={(e) => setConfirm(e.target.value)} error={error?.field === 'confirm' ? error.text : null} />
      <Submit busy={busy}>{t('auth.reset.setSubmit')}</Submit>
    </form>
  );
}
