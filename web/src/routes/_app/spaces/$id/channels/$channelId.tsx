import { createFileRoute } from '@tanstack/react-router';
import { cleanChannelSearch } from '../../../../../lib/search';
import { ComingLater } from '../../../../../views/ComingLater';

export const Route = createFileRoute('/_app/spaces/$id/channels/$channelId')({
  validateSearch: cleanChannelSearch,
  component: () => <ComingLater screen="channel" />,
});
