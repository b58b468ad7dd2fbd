import { createFileRoute } from '@tanstack/react-router';
import { AgentInbox } from '../../../../agents/ui/AgentPages';

export const Route = createFileRoute('/_app/agents/$id/inbox')({
  component: AgentInbox,
});
