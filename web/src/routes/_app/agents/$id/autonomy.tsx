import { createFileRoute } from '@tanstack/react-router';
import { ComingLater } from '../../../../views/ComingLater';

export const Route = createFileRoute('/_app/agents/$id/autonomy')({
  component: () => <ComingLater screen="agent" />,
});
