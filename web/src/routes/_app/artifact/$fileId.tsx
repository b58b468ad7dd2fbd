import { createFileRoute } from '@tanstack/react-router';
import { cleanVersionsSearch } from '../../../lib/search';
import { ComingLater } from '../../../views/ComingLater';

export const Route = createFileRoute('/_app/artifact/$fileId')({
  validateSearch: cleanVersionsSearch,
  component: () => <ComingLater screen="artifact" />,
});
