import { createFileRoute } from '@tanstack/react-router';
import { AgentsList } from '../../../agents/ui/AgentsList';

export const Route = createFileRoute('/_app/agents/')({
  component: AgentsList,
});
