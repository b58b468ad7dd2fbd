import { createFileRoute } from '@tanstack/react-router';
import { AgentSkills } from '../../../../agents/ui/AgentPages';

export const Route = createFileRoute('/_app/agents/$id/skills')({
  component: AgentSkills,
});
