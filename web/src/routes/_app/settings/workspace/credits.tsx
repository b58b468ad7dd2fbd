import { createFileRoute } from '@tanstack/react-router';
import { CreditsScreen } from '../../../../billing/ui/BillingScreens';

export const Route = createFileRoute('/_app/settings/workspace/credits')({
  component: CreditsScreen,
});
