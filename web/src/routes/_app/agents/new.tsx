import { createFileRoute } from '@tanstack/react-router';
import { NewAgent } from '../../../agents/ui/NewAgent';

export const Route = createFileRoute('/_app/agents/new')({
  component: NewAgent,
});
