import { createFileRoute } from '@tanstack/react-router';
import { TeamGeneralScreen } from '../../../../../../billing/ui/TeamsScreens';

export const Route = createFileRoute('/_app/settings/workspace/teams/$teamId/general')({
  component: function Screen() {
    const { teamId } = Route.useParams();
    return <TeamGeneralScreen teamId={teamId} />;
  },
});
