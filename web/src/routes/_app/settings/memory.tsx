import { createFileRoute } from '@tanstack/react-router';
import MemorySettingsScreen from '../../../settings/screens/MemorySettingsScreen';

export const Route = createFileRoute('/_app/settings/memory')({
  component: MemorySettingsScreen,
});
