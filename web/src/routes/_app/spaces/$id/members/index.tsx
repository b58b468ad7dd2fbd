import { createFileRoute } from '@tanstack/react-router';
import { MembersScreen } from '../../../../../spaces/ui/MembersScreen';

export const Route = createFileRoute('/_app/spaces/$id/members/')({
  component: MembersScreen,
});
