import { createFileRoute } from '@tanstack/react-router';
import CapabilitiesScreen from '../../../settings/screens/CapabilitiesScreen';

export const Route = createFileRoute('/_app/settings/capabilities')({
  component: CapabilitiesScreen,
});
