import { createFileRoute } from '@tanstack/react-router';
import { redirectToChannelView, routeCanRead } from '../../../../../lib/spaces';
import { ChannelRedirect } from '../../../../../spaces/ui/ChannelRedirect';

export const Route = createFileRoute('/_app/spaces/$id/threads/')({
  beforeLoad: ({ context, params }) => (routeCanRead() ? redirectToChannelView(context.queryClient, params.id, 'threads') : undefined),
  component: function ChannelView() {
    return <ChannelRedirect spaceId={Route.useParams().id} view="threads" />;
  },
});
