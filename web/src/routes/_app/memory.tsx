import { createFileRoute } from '@tanstack/react-router';
import { cleanMemorySearch } from '../../lib/search';

export const Route = createFileRoute('/_app/memory')({
  validateSearch: cleanMemorySearch,
});
