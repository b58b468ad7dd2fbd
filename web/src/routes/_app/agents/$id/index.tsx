import { createFileRoute } from '@tanstack/react-router';
import { AgentOverview } from '../../../../agents/ui/AgentPages';

export const Route = createFileRoute('/_app/agents/$id/')({
  component: AgentOverview,
});
