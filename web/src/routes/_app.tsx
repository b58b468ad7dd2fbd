import { createFileRoute } from '@tanstack/react-router';
import { AppFrame } from '../views/AppFrame';

export const Route = createFileRoute('/_app')({
  component: AppFrame,
});
