import { useEffect } from 'react';
import { createFileRoute, useNavigate } from '@tanstack/react-router';
import { cleanNewChatSearch } from '../../../lib/search';
import { activeConversation, newConversation } from '../../../chat/store';
import { ChatScreen } from '../../../chat/ui/ChatScreen';

export const Route = createFileRoute('/_app/chat/')({
  validateSearch: cleanNewChatSearch,
  component: NewChat,
});

function NewChat() {
  const { ask } = Route.useSearch();
  const navigate = useNavigate();
  useEffect(() => {
    const c = activeConversation();
    if (!ask && c.messages.length > 0 && c.turnState !== 'streaming' && c.turnState !== 'awaiting_confirm') newConversation();
    if (ask) void navigate({ to: '/chat', replace: true });
    // Entering the route decides once.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return <ChatScreen seed={ask} />;
}
