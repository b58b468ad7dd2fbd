// Waits for the e-mail to be verified, polling while the page is visible.
import { useEffect, useState } from 'react';
import { Link, useNavigate, useSearch } from '@tanstack/react-router';
import { ApiServerError } from '../gateway/errors';
import { t } from '../lib/i18n';
import { resendVerification, verificationStatus } from '../session/auth';
import { useTitle } from '../views/useTitle';
import { Notice } from './Form';

export const VERIFICATION_POLL_MS = 4_000;

export function CheckEmailScreen() {
  const { email } = useSearch({ from: '/_auth/check-email' });
  const navigate = useNavigate();
  const [pollFailed, setPollFailed] = useState(false);
  const [notice, setNotice] = useState<{ kind: 'success' | 'error'; text: string } | null>(null);
  useTitle(t('auth.checkEmail.title'));

  useEffect(() => {
    if (!email) return;
    let live = true;
    const tick = async () => {
      if (document.visibilityState !== 'visible') return;
      try {
        if (await verificationStatus(email)) {
          if (live) void navigate({ to: '/signin', search: { email, verified: true }, replace: true });
        } else if (live) setPollFailed(false);
      } catch {
        if (live) setPollFailed(true);
      }
    };
    const timer = setInterval(() => void tick(), VERIFICATION_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [email, navigate]);

  const resend = async () => {
    try {
      await resendVerification(email);
      setNotice({ kind: 'success', text: t('auth.checkEmail.resent') });
    } catch (e) {
      const text = e instanceof ApiServerError && e.status === 429 ? t('auth.signup.rateLimited') : t('auth.signin.generic');
      setNotice({ kind: 'error', text });
    }
  };

  return (
    <div className="flex flex-col gap-4">
      <h1 className="text-xl font-semibold">{t('auth.checkEmail.heading')}</h1>
      <p className="text-text-secondary">{t('auth.checkEmail.body', { email })}</p>
      {pollFailed && <Notice kind="warning">{t('auth.checkEmail.pollFailed')}</Notice>}
      {notice && <Notice kind={notice.kind}>{notice.text}</Notice>}
      <div className="flex gap-2">
        <button type="button" className="rounded-[var(--wendral-radius)] border border-line px-3 py-1.5 hover:bg-surface-hover" onClick={() => void resend()}>
          {t('auth.checkEmail.resend')}
        </button>
        <Link to="/signin" search={{ email }} className="px-3 py-1.5 text-text-secondary hover:text-text">{t('auth.signin.submit')}</Link>
      </div>
    </div>
  );
}
