import { Link, type ErrorComponentProps } from '@tanstack/react-router';
import { TitlebarOverlay } from '../chrome/TitlebarOverlay';
import { t } from '../lib/i18n';
import { log } from '../lib/log';

const logged = new WeakSet<object>();

export function RouteErrorView({ error, reset }: ErrorComponentProps) {
  if (typeof error === 'object' && error !== null && !logged.has(error)) {
    logged.add(error);
    log.error('route render failed', error);
  }
  return (
    <div role="alert" className="flex h-full w-full flex-col items-center justify-center gap-3 p-8 text-center">
      <h1 className="text-lg font-semibold">{t('ui.errors.unexpectedTitle')}</h1>
      <p className="max-w-md text-text-secondary">{t('ui.errors.unexpectedBody')}</p>
      <div className="mt-2 flex gap-2">
        <button type="button" className="rounded-[var(--wendral-radius)] bg-accent px-3 py-1.5 text-accent-text" onClick={() => reset()}>
          {t('common.tryAgain')}
        </button>
        <Link to="/" className="rounded-[var(--wendral-radius)] px-3 py-1.5 text-text-secondary hover:bg-surface-hover">
          {t('common.backToWendral')}
        </Link>
      </div>
    </div>
  );
}

export function NotFoundView() {
  return (
    <div data-slot="not-found" className="fixed inset-0 flex flex-col items-center justify-center gap-3 bg-canvas p-8 text-center">
      <TitlebarOverlay />
      <h1 className="text-lg font-semibold">{t('ui.errors.notFoundTitle')}</h1>
      <p className="max-w-md text-text-secondary">{t('ui.errors.notFoundBody')}</p>
      <Link to="/" className="mt-2 rounded-[var(--wendral-radius)] px-3 py-1.5 text-text-secondary hover:bg-surface-hover">
        {t('common.backToWendral')}
      </Link>
    </div>
  );
}
