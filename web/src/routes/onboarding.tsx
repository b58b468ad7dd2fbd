import { createFileRoute } from '@tanstack/react-router';
import { OnboardingScreen } from '../billing/ui/OnboardingScreen';

export const Route = createFileRoute('/onboarding')({
  component: OnboardingScreen,
});
