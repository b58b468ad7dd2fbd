import { createFileRoute } from '@tanstack/react-router';
import { ComingLater } from '../../../views/ComingLater';

export const Route = createFileRoute('/_app/settings/notifications')({
  component: () => <ComingLater screen="settings" />,
});
