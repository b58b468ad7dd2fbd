import { createFileRoute } from '@tanstack/react-router';
import { ComingLater } from '../../../../../../views/ComingLater';

export const Route = createFileRoute('/_app/settings/workspace/teams/$teamId/general')({
  component: () => <ComingLater screen="settings" />,
});
