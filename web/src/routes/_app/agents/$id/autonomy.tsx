import { createFileRoute } from '@tanstack/react-router';
import { AgentAutonomy } from '../../../../agents/ui/AgentAutonomy';

export const Route = createFileRoute('/_app/agents/$id/autonomy')({
  component: AgentAutonomy,
});
