import { createFileRoute } from '@tanstack/react-router';
import { MemoryThemes } from '../../../memory/ui/MemoryScreens';

export const Route = createFileRoute('/_app/memory/themes')({
  component: MemoryThemes,
});
