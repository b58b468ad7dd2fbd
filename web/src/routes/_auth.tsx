import { useEffect } from 'react';
import { createFileRoute, useRouter } from '@tanstack/react-router';
import { loadSignedInScreensOnIntent } from '../lib/prefetchScreens';
import { SignInFrame } from '../screens/SignInFrame';

export const Route = createFileRoute('/_auth')({
  component: AuthFrame,
});

function AuthFrame() {
  const router = useRouter();
  useEffect(() => loadSignedInScreensOnIntent(router), [router]);
  return <SignInFrame />;
}
