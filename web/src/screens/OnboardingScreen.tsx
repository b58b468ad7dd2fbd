// The first-organisation flow comes with organisation settings; this build
// says so and lets the person sign out.
import { useNavigate } from '@tanstack/react-router';
import { TitlebarOverlay } from '../chrome/TitlebarOverlay';
import { t } from '../lib/i18n';
import { signOut } from '../session/auth';
import { ComingLater } from '../views/ComingLater';

export function OnboardingScreen() {
  const navigate = useNavigate();
  return (
    <div className="fixed inset-0 flex flex-col bg-canvas">
      <TitlebarOverlay />
      <div className="flex-1"><ComingLater screen="onboarding" /></div>
      <div className="flex justify-center pb-8">
        <button type="button" className="rounded-[var(--wendral-radius)] px-3 py-1.5 text-text-secondary hover:bg-surface-hover"
          onClick={() => void signOut().then((next) => navigate({ to: next.to, replace: true }))}>
          {t('auth.signOut')}
        </button>
      </div>
    </div>
  );
}
