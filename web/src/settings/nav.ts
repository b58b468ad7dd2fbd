// The settings navigation: groups of links and when a link is active.

export interface SettingsLink {
  label: string;
  to: string;
  also?: string[];
}

export const SETTINGS_NAV: Array<{ title: string; links: SettingsLink[] }> = [
  { title: 'Personal', links: [
    { label: 'Profile', to: '/settings/profile' },
    { label: 'Preferences', to: '/settings/preferences' },
    { label: 'Notifications', to: '/settings/notifications' },
    { label: 'Shortcuts', to: '/settings/shortcuts' },
    { label: 'Security & access', to: '/settings/security' },
    { label: 'Integrations', to: '/integrations' },
  ] },
  { title: 'Agents & AI', links: [
    { label: 'Memory', to: '/settings/memory' },
    { label: 'Capabilities', to: '/settings/capabilities' },
    { label: 'Skills', to: '/skills' },
  ] },
  { title: 'Administration', links: [
    { label: 'Organization', to: '/settings/workspace/general' },
    { label: 'Security & data', to: '/settings/workspace/security' },
    { label: 'Teams', to: '/settings/workspace/teams' },
    { label: 'Members', to: '/settings/workspace/members' },
    { label: 'Usage', to: '/settings/workspace/usage' },
    { label: 'Billing', to: '/settings/workspace/billing', also: ['/settings/workspace/credits'] },
  ] },
  { title: 'Application', links: [{ label: 'Updates', to: '/settings/updates' }] },
];

const under = (path: string, target: string) => path === target || path.startsWith(`${target}/`);

export function isSettingsLinkActive(link: SettingsLink, pathname: string): boolean {
  const path = pathname.length > 1 ? pathname.replace(/\/+$/, '') : pathname;
  return under(path, link.to) || (link.also ?? []).some((a) => under(path, a));
}
