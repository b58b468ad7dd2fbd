import { createFileRoute } from '@tanstack/react-router';
import { cleanRunSearch } from '../../../../../lib/search';
import { ComingLater } from '../../../../../views/ComingLater';

export const Route = createFileRoute('/_app/spaces/$id/runs/$runId')({
  validateSearch: cleanRunSearch,
  component: () => <ComingLater screen="run" />,
});
