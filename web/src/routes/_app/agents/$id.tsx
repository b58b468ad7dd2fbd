import { createFileRoute } from '@tanstack/react-router';
import { AgentLayout } from '../../../agents/ui/AgentLayout';

export const Route = createFileRoute('/_app/agents/$id')({
  component: AgentLayout,
});
