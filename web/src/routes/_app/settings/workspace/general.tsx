import { createFileRoute } from '@tanstack/react-router';
import { OrganizationScreen } from '../../../../billing/ui/OrganizationScreen';

export const Route = createFileRoute('/_app/settings/workspace/general')({
  component: OrganizationScreen,
});
