import { createFileRoute } from '@tanstack/react-router';
import { InboxScreen } from '../../../inbox/ui/InboxScreen';

export const Route = createFileRoute('/_app/inbox/')({
  component: InboxScreen,
});
