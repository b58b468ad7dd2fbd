import { createFileRoute } from '@tanstack/react-router';
import { cleanCheckEmailSearch } from '../../lib/search';
import { CheckEmailScreen } from '../../screens/CheckEmailScreen';

export const Route = createFileRoute('/_auth/check-email')({
  validateSearch: cleanCheckEmailSearch,
  component: CheckEmailScreen,
});
