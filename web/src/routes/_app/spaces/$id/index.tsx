import { createFileRoute, redirect } from '@tanstack/react-router';
import { firstChannelId } from '../../../../lib/spaces';

export const Route = createFileRoute('/_app/spaces/$id/')({
  beforeLoad: async ({ context, params }) => {
    const channelId = await firstChannelId(context.queryClient, params.id);
    throw redirect({ to: '/spaces/$id/channels/$channelId', params: { id: params.id, channelId }, replace: true });
  },
});
