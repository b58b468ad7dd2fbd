import { createFileRoute } from '@tanstack/react-router';
import { cleanIntegrationsSearch } from '../../lib/search';
import { ComingLater } from '../../views/ComingLater';

export const Route = createFileRoute('/_app/integrations')({
  validateSearch: cleanIntegrationsSearch,
  component: () => <ComingLater screen="integrations" />,
});
