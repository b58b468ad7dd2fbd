import { createFileRoute } from '@tanstack/react-router';
import { AgentInstructions } from '../../../../agents/ui/AgentForms';

export const Route = createFileRoute('/_app/agents/$id/instructions')({
  component: AgentInstructions,
});
