import { createFileRoute } from '@tanstack/react-router';
import { IntegrationsScreen } from '../../../../spaces/ui/IntegrationsScreen';

export const Route = createFileRoute('/_app/spaces/$id/integrations')({
  component: IntegrationsScreen,
});
