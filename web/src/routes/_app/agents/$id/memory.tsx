import { createFileRoute } from '@tanstack/react-router';
import { AgentMemory } from '../../../../memory/ui/AgentMemory';

export const Route = createFileRoute('/_app/agents/$id/memory')({
  component: AgentMemory,
});
