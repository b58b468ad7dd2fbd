import { createFileRoute } from '@tanstack/react-router';
import SecurityScreen from '../../../settings/screens/SecurityScreen';

export const Route = createFileRoute('/_app/settings/security')({
  component: SecurityScreen,
});
