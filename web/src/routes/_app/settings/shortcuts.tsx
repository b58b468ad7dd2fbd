import { createFileRoute } from '@tanstack/react-router';
import ShortcutsScreen from '../../../settings/screens/ShortcutsScreen';

export const Route = createFileRoute('/_app/settings/shortcuts')({
  component: ShortcutsScreen,
});
