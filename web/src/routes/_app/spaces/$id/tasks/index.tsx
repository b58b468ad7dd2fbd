import { createFileRoute } from '@tanstack/react-router';
import { redirectToChannelView, routeCanRead } from '../../../../../lib/spaces';
import { ChannelRedirect } from '../../../../../spaces/ui/ChannelRedirect';

export const Route = createFileRoute('/_app/spaces/$id/tasks/')({
  beforeLoad: ({ context, params }) => (routeCanRead() ? redirectToChannelView(context.queryClient, params.id, 'tasks') : undefined),
  component: function ChannelView() {
    return <ChannelRedirect spaceId={Route.useParams().id} view="tasks" />;
  },
});
