import { createFileRoute } from '@tanstack/react-router';
import { ComingLater } from '../../../../views/ComingLater';

export const Route = createFileRoute('/_app/spaces/$id/')({
  component: () => <ComingLater screen="space" />,
});
