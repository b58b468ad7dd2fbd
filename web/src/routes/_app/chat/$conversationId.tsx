import { useQuery } from '@tanstack/react-query';
import { createFileRoute, Link } from '@tanstack/react-router';
import { useEffect } from 'react';
import { cleanConversationSearch } from '../../../lib/search';
import { Button } from '../../../kit/Button';
import { Spinner } from '../../../kit/Spinner';
import { fetchConversationEntries } from '../../../chat/conversations';
import { loadConversation } from '../../../chat/history';
import { ChatScreen } from '../../../chat/ui/ChatScreen';
import { useChat } from '../../../chat/ui/Messages';

export const Route = createFileRoute('/_app/chat/$conversationId')({
  validateSearch: cleanConversationSearch,
  component: Conversation,
});

function Conversation() {
  const { conversationId } = Route.useParams();
  const entries = useQuery({ queryKey: ['conversations', conversationId, 'messages'], queryFn: () => fetchConversationEntries(conversationId), staleTime: 300_000 });
  useEffect(() => {
    if (entries.data) loadConversation(conversationId, entries.data);
  }, [entries.data, conversationId]);
  const loaded = useChat((s) => s.activeConversationId === conversationId && !!s.conversations[conversationId]);
  if (entries.isError) {
    return (
      <div role="alert" className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
        <p>This conversation couldn’t load. Try again, or head back to chat.</p>
        <div className="flex gap-2">
          <Button onClick={() => void entries.refetch()}>Try again</Button>
          <Button asChild variant="ghost"><Link to="/chat">Back to chat</Link></Button>
        </div>
      </div>
    );
  }
  if (!loaded) return <div className="flex h-full items-center justify-center gap-2 text-text-secondary"><Spinner />Loading conversation…</div>;
  return <ChatScreen conversationId={conversationId} />;
}
