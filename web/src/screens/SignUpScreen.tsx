import { useState, type FormEvent } from 'react';
import { Link, useNavigate } from '@tanstack/react-router';
import { t } from '../lib/i18n';
import { toast } from '../lib/toast';
import { FormError, signUp } from '../session/auth';
import { useTitle } from '../views/useTitle';
import { Field, Notice, Submit } from './Form';

export function SignUpScreen() {
  const navigate = useNavigate();
  const [form, setForm] = useState({ email: '', displayName: '', password: '' });
  const [busy, setBusy] = useState(false);
  const [fieldError, setFieldError] = useState<{ field?: string; message: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  useTitle(t('auth.signup.title'));

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setFieldError(null);
    setError(null);
    setBusy(true);
    try {
      const outcome = await signUp(form);
      if (!outcome.ok) {
        setError(outcome.message);
        return;
      }
      if (outcome.warning) toast('warning', outcome.warning.title, outcome.warning.hint);
      void navigate({ to: outcome.next.to, search: outcome.next.search as never });
    } catch (err) {
      if (err instanceof FormError) setFieldError({ field: err.field, message: err.message });
      else setError(t('auth.signin.generic'));
    } finally {
      setBusy(false);
    }
  };
  const bind = (field: keyof typeof form) => ({
    name: field,
    value: form[field],
    onChange: (e: { target: { value: string } }) => setForm((f) => ({ ...f, [field]: e.target.value })),
    error: fieldError?.field === field ? fieldError.message : null,
  });

  return (
    <form className="flex flex-col gap-4" onSubmit={(e) => void submit(e)} noValidate>
      <h1 className="text-xl font-semibold">{t('auth.signup.heading')}</h1>
      {error && <Notice kind="error">{error}</Notice>}
      <Field label={t('auth.signin.email')} type="email" autoComplete="email" {...bind('email')} />
      <Field label={t('auth.signup.displayName')} autoComplete="name" {...bind('displayName')} />
      <Field label={t('auth.signin.password')} type="password" autoComplete="new-password" {...bind('password')} />
      <Submit busy={busy}>{t('auth.signup.submit')}</Submit>
      <p className="text-text-secondary">
        {t('auth.signup.haveAccount')} <Link to="/signin" className="text-accent">{t('auth.signin.submit')}</Link>
      </p>
    </form>
  );
}
