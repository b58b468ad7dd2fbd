// What each area's sidebar holds beyond its links: sections in the body and
// actions in the header. Feature screens register theirs here.
import type { ComponentType } from 'react';
import type { LucideIcon } from 'lucide-react';
import type { AreaId } from './areas';
import type { SidebarPreferences } from './sidebarPrefs';

export interface SidebarContext {
  navigate: (to: string) => void;
  role: string | null;
  prefs: SidebarPreferences;
  /** The personalisation scope (member and organisation), or null without both. */
  scope: string | null;
}

export interface SidebarSection {
  id: string;
  area: AreaId;
  Component: ComponentType<{ context: SidebarContext }>;
}

export interface SidebarAction {
  id: string;
  area: AreaId;
  label: string;
  icon: LucideIcon;
  visible?: (context: SidebarContext) => boolean;
  run: (context: SidebarContext) => void;
}

const sections: SidebarSection[] = [];
const actions: SidebarAction[] = [];

export function registerSidebarSection(section: SidebarSection): void {
  if (!sections.some((s) => s.id === section.id)) sections.push(section);
}
export function registerSidebarAction(action: SidebarAction): void {
  if (!actions.some((a) => a.id === action.id)) actions.push(action);
}
export const sectionsOf = (area: AreaId) => sections.filter((s) => s.area === area);
export const actionsOf = (area: AreaId, context: SidebarContext) => actions.filter((a) => a.area === area && (a.visible?.(context) ?? true));

export const isManager = (role: string | null) => role === 'owner' || role === 'admin';
