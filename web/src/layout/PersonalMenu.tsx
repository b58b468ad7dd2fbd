// The personal menu at the bottom of the rail: profile and settings links,
// and "Sign out".
import { useNavigate } from '@tanstack/react-router';
import { Bell, Keyboard, LogOut, PanelLeft, SlidersHorizontal, User } from 'lucide-react';
import { Avatar } from '../kit/Avatar';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuLabel, DropdownMenuSeparator, DropdownMenuTrigger } from '../kit/DropdownMenu';
import { Hint } from '../kit/Tooltip';
import { useStore } from '../lib/store';
import { signOut } from '../session/auth';
import { session } from '../session/session';

export function memberName(member: { displayName?: string; email?: string } | null): string {
  return member?.displayName || member?.email || '—';
}

export function PersonalMenu() {
  const navigate = useNavigate();
  const member = useStore(session, (s) => s.member);
  const name = memberName(member);
  const label = `Open ${name} personal menu`;
  const avatar = typeof member?.avatarUrl === 'string' ? member.avatarUrl : null;
  const go = (to: string, hash?: string) => void navigate({ to, hash });
  const onSignOut = async () => {
    await signOut().catch(() => undefined);
    void navigate({ to: '/signin', replace: true });
  };
  return (
    <DropdownMenu>
      <Hint label={label} side="right">
        <DropdownMenuTrigger aria-label={label} data-slot="personal-menu" className="mt-1 rounded-full p-0.5 outline-none hover:ring-2 hover:ring-line focus-visible:ring-2 focus-visible:ring-accent/60">
          <Avatar name={name === '—' ? '?' : name} src={avatar} size={28} />
        </DropdownMenuTrigger>
      </Hint>
      <DropdownMenuContent side="right" align="end" className="w-56">
        <DropdownMenuLabel className="truncate text-text">{name}</DropdownMenuLabel>
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={() => go('/settings/profile')}><User />My profile</DropdownMenuItem>
        <DropdownMenuItem onSelect={() => go('/settings/preferences')}><SlidersHorizontal />Preferences</DropdownMenuItem>
        <DropdownMenuItem onSelect={() => go('/settings/preferences', 'sidebar')}><PanelLeft />Customize sidebar…</DropdownMenuItem>
        <DropdownMenuItem onSelect={() => go('/settings/notifications')}><Bell />Notifications</DropdownMenuItem>
        <DropdownMenuItem onSelect={() => go('/settings/shortcuts')}><Keyboard />Keyboard shortcuts</DropdownMenuItem>
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={() => void onSignOut()}><LogOut />Sign out</DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
