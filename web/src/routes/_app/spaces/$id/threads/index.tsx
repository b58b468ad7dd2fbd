import { createFileRoute } from '@tanstack/react-router';
import { redirectToChannelView } from '../../../../../lib/spaces';

export const Route = createFileRoute('/_app/spaces/$id/threads/')({
  beforeLoad: ({ context, params }) => redirectToChannelView(context.queryClient, params.id, 'threads'),
});
