// The frame around the sign-in screens: the drag strip, a centred card and,
// under it, the environment badge and the version, in a row as tall as the
// update button whether or not it shows (the card does not move when it comes).
import { Outlet } from '@tanstack/react-router';
import { APP_VERSION, cloudOrigins, environmentBadge } from '../config';
import { TitlebarOverlay } from '../chrome/TitlebarOverlay';
import { t } from '../lib/i18n';
import { Mark } from '../views/Mark';
import { SignInUpdateButton } from '../updates/SignInUpdateButton';

export function SignInFrame() {
  const badge = environmentBadge(cloudOrigins().authUrl);
  return (
    <div data-slot="signin-frame" className="fixed inset-0 flex flex-col items-center justify-center overflow-auto bg-canvas p-6">
      <TitlebarOverlay />
      <div className="flex w-full max-w-3xl overflow-hidden rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface shadow-[0_1px_0_0_rgb(0_0_0/0.08)]">
        <div className="flex w-full flex-col gap-5 p-8 md:w-1/2">
          <Mark size={32} className="text-text" />
          <Outlet />
        </div>
        <div aria-hidden="true" className="hidden w-1/2 bg-gradient-to-br from-accent/25 via-deep to-canvas md:block" />
      </div>
      <div className="mt-3 flex min-h-7 w-full max-w-3xl items-center justify-end gap-3 text-text-tertiary">
        <SignInUpdateButton />
        {badge && (
          <span data-slot="environment-badge" title={t('env.tooltip', { host: badge.host })} className="rounded-full border border-line px-2 py-0.5">
            {badge.label} · {badge.host}
          </span>
        )}
        <span data-slot="app-version">{t('app.version', { version: APP_VERSION })}</span>
      </div>
    </div>
  );
}
