import { createFileRoute } from '@tanstack/react-router';
import { TeamsScreen } from '../../../../../billing/ui/TeamsScreens';

export const Route = createFileRoute('/_app/settings/workspace/teams/')({
  component: TeamsScreen,
});
