// Where view frames come from: the view origin, frame URLs and view ids.

export function viewOrigin(userAgent: string = typeof navigator !== 'undefined' ? navigator.userAgent : ''): string {
  return /windows nt|win64|wow64|android/i.test(userAgent) ? 'http://wendral-artifact.localhost' : 'wendral-artifact://localhost';
}

/** A new view id: 16 random bytes as 32 lowercase hexadecimal digits. */
export function newViewId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export const artifactFrameUrl = (origin: string, id: string) => `${origin}/artifact/${id}`;
export const appFrameUrl = (origin: string, id: string) => `${origin}/app/${id}`;
export const emailFrameUrl = (origin: string, id: string) => `${origin}/email/${id}`;
export const viewShellUrl = (origin: string, token: string) => `${origin}/index.html#t=${encodeURIComponent(token)}`;
