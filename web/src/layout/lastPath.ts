// The latest application path outside settings, memory and an agent's pages:
// where the settings sidebar's "Back to app" returns.
let last: string | null = null;

export function countsAsAppPath(pathname: string): boolean {
  if (pathname === '/settings' || pathname.startsWith('/settings/')) return false;
  if (pathname === '/memory' || pathname.startsWith('/memory/')) return false;
  const agent = /^\/agents\/([^/]+)/.exec(pathname);
  return !(agent && agent[1] !== 'new');
}

export function rememberPath(href: string, pathname: string): void {
  if (countsAsAppPath(pathname)) last = href;
}

export function lastAppPath(): string {
  return last ?? '/';
}
