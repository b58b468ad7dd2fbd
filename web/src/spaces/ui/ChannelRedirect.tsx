// The redirect of a space's channel-less addresses when they are the first
// address of the window: the boot has finished by the time this renders, so
// the space's record can be read and its first channel chosen.
import { useEffect } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { firstChannelId } from '../../lib/spaces';

export function ChannelRedirect({ spaceId, view }: { spaceId: string; view?: 'tasks' | 'threads' }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  useEffect(() => {
    let live = true;
    void firstChannelId(client, spaceId).then((channelId) => {
      if (live) void navigate({ to: '/spaces/$id/channels/$channelId', params: { id: spaceId, channelId }, search: view ? { view } : {}, replace: true });
    });
    return () => {
      live = false;
    };
  }, [client, navigate, spaceId, view]);
  return null;
}
