import { createFileRoute } from '@tanstack/react-router';
import { cleanIntegrationsSearch } from '../../lib/search';
import { IntegrationsScreen } from '../../integrations/ui/IntegrationsScreen';

export const Route = createFileRoute('/_app/integrations')({
  validateSearch: cleanIntegrationsSearch,
  component: IntegrationsScreen,
});
