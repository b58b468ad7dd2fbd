// Finds the view token that the page handed this frame.

/** Meta element first, then the URL fragment ("t", then "token", then the bare fragment). */
export function discoverToken(doc: Document, hash: string): string | null {
  const meta = doc.querySelector('meta[name="wendral-view-token"]');
  const fromMeta = meta?.getAttribute('content')?.trim();
  if (fromMeta) return fromMeta;
  const fragment = hash.startsWith('#') ? hash.slice(1) : hash;
  if (!fragment) return null;
  const params = new URLSearchParams(fragment);
  for (const name of ['t', 'token']) {
    const value = params.get(name);
    if (value) return value;
  }
  if (fragment.includes('=')) return null;
  try {
    return decodeURIComponent(fragment) || null;
  } catch {
    // A fragment that is not valid percent-encoding was not written by the page.
    return null;
  }
}
