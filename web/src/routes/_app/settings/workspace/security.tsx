import { createFileRoute } from '@tanstack/react-router';
import { SecurityDataScreen } from '../../../../billing/ui/SecurityDataScreen';

export const Route = createFileRoute('/_app/settings/workspace/security')({
  component: SecurityDataScreen,
});
