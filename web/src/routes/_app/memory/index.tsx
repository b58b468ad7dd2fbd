import { createFileRoute } from '@tanstack/react-router';
import { MemoryOverview } from '../../../memory/ui/MemoryScreens';

export const Route = createFileRoute('/_app/memory/')({
  component: MemoryOverview,
});
