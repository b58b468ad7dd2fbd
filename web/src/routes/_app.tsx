import { createFileRoute } from '@tanstack/react-router';
import AppShell from '../layout/AppShell';

export const Route = createFileRoute('/_app')({
  component: AppShell,
});
