import { createFileRoute } from '@tanstack/react-router';
import { SettingsScreen } from '../../../../spaces/ui/SettingsScreen';

export const Route = createFileRoute('/_app/spaces/$id/settings')({
  component: SettingsScreen,
});
