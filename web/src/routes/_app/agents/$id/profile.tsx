import { createFileRoute } from '@tanstack/react-router';
import { AgentProfile } from '../../../../agents/ui/AgentForms';

export const Route = createFileRoute('/_app/agents/$id/profile')({
  component: AgentProfile,
});
