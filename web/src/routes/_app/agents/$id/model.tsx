import { createFileRoute } from '@tanstack/react-router';
import { AgentModel } from '../../../../agents/ui/AgentForms';

export const Route = createFileRoute('/_app/agents/$id/model')({
  component: AgentModel,
});
