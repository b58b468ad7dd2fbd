// Pictures stored in the cloud (avatars, logos) reach the desktop page only
// through the core's `fetch_image`, which keeps to the cloud's image hosts and
// answers a data URL; outside the shell the browser loads them itself.
import { useQuery } from '@tanstack/react-query';
import { invoke, isDesktopShell } from '../ipc/core';

/** How long a picture nobody shows stays cached (a day). */
export const REMOTE_IMAGE_KEEP_MS = 86_400_000;

export const remoteImageKey = (url: string) => ['remote-image', url] as const;

/** Whether `src` is fetched by the core here: a web address inside the desktop shell. */
export function fetchedByCore(src: string | null | undefined): src is string {
  return !!src && isDesktopShell() && /^https?:\/\//i.test(src.trim());
}

export function fetchRemoteImage(url: string): Promise<string> {
  return invoke<string>('fetch_image', { url }).then((d) => {
    if (typeof d !== 'string' || !d.startsWith('data:')) throw new Error('fetch_image answered no data URL');
    return d;
  });
}

/** The address to draw `src` from: a data URL from the core, the address itself where the core is not asked, or null while it loads or failed. */
export function useRemoteImage(src: string | null | undefined): string | null {
  const viaCore = fetchedByCore(src);
  const query = useQuery({
    queryKey: remoteImageKey(src ?? ''),
    queryFn: () => fetchRemoteImage(src!),
    enabled: viaCore,
    staleTime: Infinity,
    gcTime: REMOTE_IMAGE_KEEP_MS,
    retry: 1,
  });
  if (!src) return null;
  if (!viaCore) return src;
  return query.data ?? null;
}
