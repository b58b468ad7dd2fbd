import { useEffect } from 'react';
import { createFileRoute, Outlet, useNavigate } from '@tanstack/react-router';

export const Route = createFileRoute('/_app/chat')({
  component: ChatLayout,
});

function ChatLayout() {
  const navigate = useNavigate();
  useEffect(() => {
    const onLimit = () => void navigate({ to: '/chat/history' });
    window.addEventListener('wendral:conversation-limit', onLimit);
    return () => window.removeEventListener('wendral:conversation-limit', onLimit);
  }, [navigate]);
  return <Outlet />;
}
