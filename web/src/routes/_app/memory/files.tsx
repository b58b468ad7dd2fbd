import { createFileRoute } from '@tanstack/react-router';
import { MemoryFiles } from '../../../memory/ui/MemoryScreens';

export const Route = createFileRoute('/_app/memory/files')({
  component: MemoryFiles,
});
