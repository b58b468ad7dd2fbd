import { createFileRoute } from '@tanstack/react-router';
import PreferencesScreen from '../../../settings/screens/PreferencesScreen';

export const Route = createFileRoute('/_app/settings/preferences')({
  component: PreferencesScreen,
});
