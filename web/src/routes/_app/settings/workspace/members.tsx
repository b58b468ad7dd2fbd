import { createFileRoute } from '@tanstack/react-router';
import { MembersScreen } from '../../../../billing/ui/MembersScreen';

export const Route = createFileRoute('/_app/settings/workspace/members')({
  component: MembersScreen,
});
