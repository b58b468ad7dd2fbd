// The feature-host half of the deep-link intake, wired to the page's stores.
import { queryClient } from '../gateway/queryClient';
import { toast } from '../lib/toast';
import type { Next } from '../session/auth';
import { isSignedIn, session } from '../session/session';
import { handleHostLink, parseHostLink } from './hosts';

export function featureHostHandler(navigate: (next: Next & { replace?: boolean }) => void, bootFinished: Promise<void>) {
  return (url: URL) =>
    handleHostLink(parseHostLink(url), {
      navigate,
      bootFinished,
      signedIn: () => isSignedIn(),
      activeOrgId: () => session.get().activeOrgId,
      toast: (kind, title, description) => void toast(kind, title, description),
      invalidate: (key) => queryClient.invalidateQueries({ queryKey: key }),
    });
}
