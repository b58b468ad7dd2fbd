import { createFileRoute } from '@tanstack/react-router';
import { MemoryFrame } from '../../memory/ui/MemoryFrame';
import { cleanMemorySearch } from '../../lib/search';

export const Route = createFileRoute('/_app/memory')({
  validateSearch: cleanMemorySearch,
  component: MemoryFrame,
});
