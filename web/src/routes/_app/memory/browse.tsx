import { createFileRoute } from '@tanstack/react-router';
import { MemoryBrowse } from '../../../memory/ui/MemoryScreens';

export const Route = createFileRoute('/_app/memory/browse')({
  component: MemoryBrowse,
});
