import { createFileRoute } from '@tanstack/react-router';
import { ComingLater } from '../../../../views/ComingLater';

export const Route = createFileRoute('/_app/settings/workspace/billing')({
  component: () => <ComingLater screen="settings" />,
});
