import { createFileRoute } from '@tanstack/react-router';
import { AgentSharing } from '../../../../agents/ui/AgentPages';

export const Route = createFileRoute('/_app/agents/$id/sharing')({
  component: AgentSharing,
});
