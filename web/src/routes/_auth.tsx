import { createFileRoute } from '@tanstack/react-router';
import { SignInFrame } from '../screens/SignInFrame';

export const Route = createFileRoute('/_auth')({
  component: SignInFrame,
});
