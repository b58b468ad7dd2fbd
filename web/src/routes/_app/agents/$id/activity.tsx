import { createFileRoute } from '@tanstack/react-router';
import { AgentActivity } from '../../../../agents/ui/AgentPages';

export const Route = createFileRoute('/_app/agents/$id/activity')({
  component: AgentActivity,
});
