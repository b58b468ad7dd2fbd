import { createFileRoute } from '@tanstack/react-router';
import UpdatesScreen from '../../../settings/screens/UpdatesScreen';

export const Route = createFileRoute('/_app/settings/updates')({
  component: UpdatesScreen,
});
