import { createFileRoute } from '@tanstack/react-router';
import { registerChatSidebar } from '../chat/ui/sidebar';
import { AppLayout } from '../layout/AppLayout';

registerChatSidebar();

export const Route = createFileRoute('/_app')({
  component: AppLayout,
});
