import { createFileRoute } from '@tanstack/react-router';
import { BillingScreen } from '../../../../billing/ui/BillingScreens';

export const Route = createFileRoute('/_app/settings/workspace/billing')({
  component: BillingScreen,
});
