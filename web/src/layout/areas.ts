// Navigation areas of the rail, in rail order, and how a path maps to one.
// Later screens add their area here and their sidebar sections in
// `sidebarSections.tsx`; the layout reads both.
import { Bot, FileText, Folder, Inbox, LayoutGrid, Brain, MessagesSquare, Plug, Settings, type LucideIcon } from 'lucide-react';
import type { SidebarPreferences } from './sidebarPrefs';

export type AreaId = 'chats' | 'inbox' | 'agents' | 'spaces' | 'artifacts' | 'files' | 'integrations' | 'memory' | 'settings';

export interface Area {
  id: AreaId;
  target: string;
  label: string;
  icon: LucideIcon;
  /** The personalisation flag that hides it, or null when it always shows. */
  flag: keyof SidebarPreferences | null;
  /** Drawn with extra space above. */
  spaced?: boolean;
  /** Pushed to the bottom of the rail. */
  bottom?: boolean;
}

export const AREAS: Area[] = [
  { id: 'chats', target: '/chat/history', label: 'Chats', icon: MessagesSquare, flag: 'showChats' },
  { id: 'inbox', target: '/inbox', label: 'Inbox', icon: Inbox, flag: 'showInbox' },
  { id: 'agents', target: '/agents', label: 'Agents', icon: Bot, flag: 'showAgents' },
  { id: 'spaces', target: '/spaces', label: 'Spaces', icon: LayoutGrid, flag: 'showSpaces' },
  { id: 'artifacts', target: '/artifacts', label: 'Artifacts', icon: FileText, flag: 'showArtifacts' },
  { id: 'files', target: '/files', label: 'My Files', icon: Folder, flag: null },
  { id: 'integrations', target: '/integrations', label: 'Integrations', icon: Plug, flag: 'showIntegrations', spaced: true },
  { id: 'memory', target: '/memory', label: 'Memory', icon: Brain, flag: null },
  { id: 'settings', target: '/settings/preferences', label: 'Settings', icon: Settings, flag: null, bottom: true },
];

// A document set opens from My Files, so it lights that area.
const ALIASES: Record<string, AreaId> = { chat: 'chats', skills: 'integrations', artifact: 'artifacts', account: 'settings', sets: 'files' };

export function areaOfPath(pathname: string): AreaId {
  const first = pathname.split('/').filter(Boolean)[0] ?? '';
  if (first in ALIASES) return ALIASES[first];
  const direct = AREAS.find((a) => a.id === first);
  return direct ? direct.id : 'chats';
}

export interface AreaLink {
  label: string;
  to: string;
  /** Paths under this prefix also mark the link active. */
  under?: string;
}

export const AREA_LINKS: Record<AreaId, AreaLink[]> = {
  chats: [{ label: 'All chats', to: '/chat/history' }],
  agents: [{ label: 'All agents', to: '/agents' }],
  spaces: [{ label: 'All spaces', to: '/spaces' }],
  inbox: [{ label: 'Inbox', to: '/inbox' }, { label: 'History', to: '/inbox/ledger' }],
  integrations: [{ label: 'Integrations', to: '/integrations' }, { label: 'Skills', to: '/skills', under: '/skills/' }],
  files: [{ label: 'My Files', to: '/files', under: '/files/' }],
  artifacts: [{ label: 'Artifacts', to: '/artifacts', under: '/artifact/' }],
  memory: [],
  settings: [],
};

export function isLinkActive(link: AreaLink, pathname: string): boolean {
  const path = pathname.length > 1 ? pathname.replace(/\/+$/, '') : pathname;
  return path === link.to || (link.under !== undefined && pathname.startsWith(link.under));
}
