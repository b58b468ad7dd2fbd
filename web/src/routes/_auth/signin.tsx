import { createFileRoute } from '@tanstack/react-router';
import { cleanSignInSearch } from '../../lib/search';
import { SignInScreen } from '../../screens/SignInScreen';

export const Route = createFileRoute('/_auth/signin')({
  validateSearch: cleanSignInSearch,
  component: SignInScreen,
});
