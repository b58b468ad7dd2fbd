import { useLayoutEffect, useRef, useState, type FormEvent } from 'react';
import { Link, useNavigate, useSearch } from '@tanstack/react-router';
import { t } from '../lib/i18n';
import { toast } from '../lib/toast';
import { FormError, signIn } from '../session/auth';
import { startScreenValue, takeOverStartScreen } from '../views/startScreen';
import { useTitle } from '../views/useTitle';
import { Field, Notice, Submit } from './Form';

export function SignInScreen() {
  const search = useSearch({ from: '/_auth/signin' });
  const navigate = useNavigate();
  // What was typed on the document's start screen, before this one was drawn.
  const [email, setEmail] = useState(() => search.email ?? startScreenValue('email'));
  const [password, setPassword] = useState(() => startScreenValue('password'));
  const form = useRef<HTMLFormElement>(null);
  const [busy, setBusy] = useState(false);
  const [fieldError, setFieldError] = useState<{ field?: string; message: string } | null>(null);
  const [notice, setNotice] = useState<{ kind: 'error' | 'warning'; message: string } | null>(null);
  useTitle(t('auth.signin.title'));
  // A submit asked for on the start screen runs once this form holds what
  // was typed there.
  const [submitAsked, setSubmitAsked] = useState(false);
  // Before the first paint of this form: the start screen gives way to it.
  useLayoutEffect(() => {
    // The start screen shows only on an address with no search, so what it
    // holds is all there is to keep.
    const adopt = (typed: { email: string; password: string }) => {
      setEmail(typed.email);
      setPassword(typed.password);
    };
    if (takeOverStartScreen(form.current, adopt)) setSubmitAsked(true);
  }, []);
  useLayoutEffect(() => {
    if (submitAsked) form.current?.requestSubmit();
  }, [submitAsked]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setFieldError(null);
    setNotice(null);
    setBusy(true);
    try {
      const outcome = await signIn(email, password);
      if (outcome.ok) {
        void navigate({ to: outcome.next.to, replace: true });
        return;
      }
      if (outcome.next) {
        // This form goes away with the navigation; the toast host outlives it.
        toast(outcome.kind === 'error' ? 'error' : 'warning', outcome.message);
        void navigate({ to: outcome.next.to, search: outcome.next.search as never });
        return;
      }
      setNotice({ kind: outcome.kind, message: outcome.message });
    } catch (err) {
      if (err instanceof FormError) setFieldError({ field: err.field, message: err.message });
      else setNotice({ kind: 'error', message: t('auth.signin.generic') });
    } finally {
      setBusy(false);
    }
  };

  return (
    <form ref={form} className="flex flex-col gap-4" onSubmit={(e) => void submit(e)} noValidate>
      <h1 className="text-xl font-semibold">{t('auth.signin.heading')}</h1>
      {search.verified && <Notice kind="success">{t('auth.signin.verified')}</Notice>}
      {notice && <Notice kind={notice.kind}>{notice.message}</Notice>}
      <Field label={t('auth.signin.email')} name="email" type="email" autoComplete="email" value={email}
        onChange={(e) => setEmail(e.target.value)} error={fieldError?.field === 'email' ? fieldError.message : null} />
      <Field label={t('auth.signin.password')} name="password" type="password" autoComplete="current-password" value={password}
        onChange={(e) => setPassword(e.target.value)} error={fieldError?.field === 'password' ? fieldError.message : null} />
      <Submit busy={busy}>{busy ? t('auth.signin.submitting') : t('auth.signin.submit')}</Submit>
      <div className="flex flex-wrap justify-between gap-x-4 gap-y-1 text-text-secondary">
        <Link to="/forgot-password" className="whitespace-nowrap hover:text-text">{t('auth.signin.forgot')}</Link>
        <span>
          {t('auth.signin.noAccount')} <Link to="/signup" className="text-accent">{t('auth.signin.createAccount')}</Link>
        </span>
      </div>
    </form>
  );
}
