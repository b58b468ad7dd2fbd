// Rail badges: the count and label each area shows. Feature stores write
// theirs here; the rail reads them.
import { countLabel } from '../kit/Badge';
import { createStore } from '../lib/store';
import type { AreaId } from './areas';

export interface AreaBadge {
  text: string;
  label: string;
  tone: 'accent' | 'warning' | 'neutral';
}

export const areaBadges = createStore<Partial<Record<AreaId, AreaBadge | null>>>({});

export function setAreaBadge(area: AreaId, badge: AreaBadge | null): void {
  areaBadges.set({ [area]: badge });
}

export interface InboxCounts {
  actionRequired?: number;
  quickRead?: number;
}

/** The inbox badge: actions first, else quick reads, with its label. */
export function inboxBadge(counts: InboxCounts | null | undefined): AreaBadge | null {
  const action = Math.max(0, Math.floor(Number(counts?.actionRequired) || 0));
  const quick = Math.max(0, Math.floor(Number(counts?.quickRead) || 0));
  const labels: string[] = [];
  if (action > 0) labels.push(`${action} need you`);
  if (quick > 0) labels.push(`${quick} updates`);
  const text = countLabel(action > 0 ? action : quick);
  if (!text) return null;
  return { text, label: labels.join(', '), tone: action > 0 ? 'warning' : 'accent' };
}

export function unreadChatsBadge(count: number): AreaBadge | null {
  const text = countLabel(count);
  if (!text) return null;
  return { text, label: count === 1 ? '1 unread chat' : `${count} unread chats`, tone: 'accent' };
}
