import { createFileRoute } from '@tanstack/react-router';
import { cleanTaskSearch } from '../../../../../lib/search';
import { ComingLater } from '../../../../../views/ComingLater';

export const Route = createFileRoute('/_app/spaces/$id/tasks/$taskId')({
  validateSearch: cleanTaskSearch,
  component: () => <ComingLater screen="task" />,
});
