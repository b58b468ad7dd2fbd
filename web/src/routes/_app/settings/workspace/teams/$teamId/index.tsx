import { createFileRoute } from '@tanstack/react-router';
import { TeamScreen } from '../../../../../../billing/ui/TeamsScreens';

export const Route = createFileRoute('/_app/settings/workspace/teams/$teamId/')({
  component: function Screen() {
    const { teamId } = Route.useParams();
    return <TeamScreen teamId={teamId} />;
  },
});
