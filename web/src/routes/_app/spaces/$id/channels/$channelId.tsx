import { createFileRoute } from '@tanstack/react-router';
import { cleanChannelSearch } from '../../../../../lib/search';
import { ChannelScreen } from '../../../../../spaces/ui/ChannelScreen';

export const Route = createFileRoute('/_app/spaces/$id/channels/$channelId')({
  validateSearch: cleanChannelSearch,
  component: ChannelScreen,
});
