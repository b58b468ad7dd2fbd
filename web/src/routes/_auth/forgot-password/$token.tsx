import { createFileRoute } from '@tanstack/react-router';
import { NewPasswordScreen } from '../../../screens/PasswordScreens';

export const Route = createFileRoute('/_auth/forgot-password/$token')({
  component: NewPasswordScreen,
});
