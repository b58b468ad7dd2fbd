import { createFileRoute } from '@tanstack/react-router';
import { ComingLater } from '../../../views/ComingLater';

export const Route = createFileRoute('/_app/agents/')({
  component: () => <ComingLater screen="agents" />,
});
