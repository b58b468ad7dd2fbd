import { createFileRoute } from '@tanstack/react-router';
import { cleanRunSearch } from '../../../../../lib/search';
import { RunScreen } from '../../../../../spaces/ui/RunScreens';

export const Route = createFileRoute('/_app/spaces/$id/runs/$runId')({
  validateSearch: cleanRunSearch,
  component: RunScreen,
});
