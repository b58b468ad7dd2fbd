import { createFileRoute } from '@tanstack/react-router';
import { cleanTaskSearch } from '../../../../../lib/search';
import { TaskScreen } from '../../../../../spaces/ui/TaskScreen';

export const Route = createFileRoute('/_app/spaces/$id/tasks/$taskId')({
  validateSearch: cleanTaskSearch,
  component: TaskScreen,
});
