import { createFileRoute } from '@tanstack/react-router';
import { cleanConversationSearch } from '../../../lib/search';
import { ComingLater } from '../../../views/ComingLater';

export const Route = createFileRoute('/_app/chat/$conversationId')({
  validateSearch: cleanConversationSearch,
  component: () => <ComingLater screen="chat" />,
});
