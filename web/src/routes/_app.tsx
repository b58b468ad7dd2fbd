import { createFileRoute, redirect } from '@tanstack/react-router';
import AppShell from '../layout/AppShell';
import { firstBootSettled, isFirstBootSettled } from '../session/bootGate';
import { isSignedIn, session } from '../session/session';

export const Route = createFileRoute('/_app')({
  // At start-up the layout's code (and the screen's below it) loads only once
  // a session is known: a signed-out start goes to sign-in without fetching
  // it. Later sign-outs are the root view's to redirect.
  beforeLoad: async ({ preload }) => {
    if (preload || isFirstBootSettled()) return;
    await firstBootSettled;
    if (!isSignedIn(session.get())) throw redirect({ to: '/signin', replace: true });
  },
  component: AppShell,
});
