import { createFileRoute } from '@tanstack/react-router';
import { cleanNewChatSearch } from '../../../lib/search';
import { ComingLater } from '../../../views/ComingLater';

export const Route = createFileRoute('/_app/chat/')({
  validateSearch: cleanNewChatSearch,
  component: () => <ComingLater screen="chat" />,
});
