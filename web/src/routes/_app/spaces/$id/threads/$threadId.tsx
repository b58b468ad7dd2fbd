import { createFileRoute } from '@tanstack/react-router';
import { ThreadScreen } from '../../../../../spaces/ui/ThreadScreen';

export const Route = createFileRoute('/_app/spaces/$id/threads/$threadId')({
  component: ThreadScreen,
});
