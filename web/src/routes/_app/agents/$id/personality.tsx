import { createFileRoute } from '@tanstack/react-router';
import { AgentPersonality } from '../../../../agents/ui/AgentForms';

export const Route = createFileRoute('/_app/agents/$id/personality')({
  component: AgentPersonality,
});
