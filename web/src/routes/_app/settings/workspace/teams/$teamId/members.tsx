import { createFileRoute } from '@tanstack/react-router';
import { TeamMembersScreen } from '../../../../../../billing/ui/TeamsScreens';

export const Route = createFileRoute('/_app/settings/workspace/teams/$teamId/members')({
  component: function Screen() {
    const { teamId } = Route.useParams();
    return <TeamMembersScreen teamId={teamId} />;
  },
});
