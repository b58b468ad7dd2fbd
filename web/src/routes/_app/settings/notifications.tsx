import { createFileRoute } from '@tanstack/react-router';
import NotificationsScreen from '../../../settings/screens/NotificationsScreen';

export const Route = createFileRoute('/_app/settings/notifications')({
  component: NotificationsScreen,
});
