import { createFileRoute } from '@tanstack/react-router';
import ProfileScreen from '../../../settings/screens/ProfileScreen';

export const Route = createFileRoute('/_app/settings/profile')({
  component: ProfileScreen,
});
