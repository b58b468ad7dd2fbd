import { createFileRoute, redirect } from '@tanstack/react-router';
import { firstChannelId, routeCanRead } from '../../../../lib/spaces';
import { ChannelRedirect } from '../../../../spaces/ui/ChannelRedirect';

export const Route = createFileRoute('/_app/spaces/$id/')({
  beforeLoad: async ({ context, params }) => {
    if (!routeCanRead()) return;
    const channelId = await firstChannelId(context.queryClient, params.id);
    throw redirect({ to: '/spaces/$id/channels/$channelId', params: { id: params.id, channelId }, replace: true });
  },
  component: function SpaceIndex() {
    return <ChannelRedirect spaceId={Route.useParams().id} />;
  },
});
