import { createFileRoute } from '@tanstack/react-router';
import { ComingLater } from '../../../views/ComingLater';

export const Route = createFileRoute('/_app/memory/files')({
  component: () => <ComingLater screen="memory" />,
});
