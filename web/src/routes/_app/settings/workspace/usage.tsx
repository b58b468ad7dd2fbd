import { createFileRoute } from '@tanstack/react-router';
import { UsageScreen } from '../../../../billing/ui/UsageScreen';

export const Route = createFileRoute('/_app/settings/workspace/usage')({
  component: UsageScreen,
});
