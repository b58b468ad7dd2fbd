// The organisation switcher at the top of the rail: the active
// organisation's logo, and a menu to switch or manage organisations.
import { useState } from 'react';
import { useNavigate } from '@tanstack/react-router';
import { Avatar } from '../kit/Avatar';
import { DropdownMenu, DropdownMenuCheckItem, DropdownMenuContent, DropdownMenuItem, DropdownMenuLabel, DropdownMenuSeparator, DropdownMenuTrigger } from '../kit/DropdownMenu';
import { Hint } from '../kit/Tooltip';
import { log } from '../lib/log';
import { useStore } from '../lib/store';
import { toast } from '../lib/toast';
import { OrgSwitchNotAppliedError, switchOrganization } from '../session/auth';
import { activeMembership, session, type Membership } from '../session/session';

const logoOf = (m: Membership | null) => (typeof m?.logoUrl === 'string' ? m.logoUrl : null);

export function OrgSwitcher() {
  const navigate = useNavigate();
  const memberships = useStore(session, (s) => s.memberships);
  const active = useStore(session, (s) => activeMembership(s));
  const [open, setOpen] = useState(false);
  const [switching, setSwitching] = useState(false);
  const name = active?.name || 'Organization';
  const label = `Open ${name} organization menu`;

  const choose = async (m: Membership) => {
    if (m.id === active?.id) return;
    setSwitching(true);
    try {
      await switchOrganization(m.id);
      setOpen(false);
    } catch (e) {
      log.warn('org switch failed', e);
      const landed = e instanceof OrgSwitchNotAppliedError ? activeMembership() : active;
      toast('error', `Couldn't switch to ${m.name}. You're still in ${landed?.name ?? name}.`);
    } finally {
      setSwitching(false);
    }
  };

  return (
    <DropdownMenu open={open} onOpenChange={setOpen}>
      <Hint label={label} side="right">
        <DropdownMenuTrigger aria-label={label} data-slot="org-switcher" className="mt-1 rounded-[var(--wendral-radius)] p-1 outline-none hover:bg-surface-hover focus-visible:ring-2 focus-visible:ring-accent/60">
          <Avatar name={name} src={logoOf(active)} size={28} className="[&>span]:rounded-[calc(var(--wendral-radius)*0.9)]" />
        </DropdownMenuTrigger>
      </Hint>
      <DropdownMenuContent side="right" align="start" className="w-60">
        <DropdownMenuLabel>Switch organization</DropdownMenuLabel>
        {memberships.map((m) => (
          <DropdownMenuCheckItem key={m.id} checked={m.id === active?.id} disabled={switching} onSelect={(e) => { e.preventDefault(); void choose(m); }}>
            <Avatar name={m.name} src={logoOf(m)} size={20} />
            <span className="truncate">{m.name}</span>
          </DropdownMenuCheckItem>
        ))}
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={() => void navigate({ to: '/settings/workspace/general' })}>Organization settings</DropdownMenuItem>
        <DropdownMenuItem onSelect={() => void navigate({ to: '/settings/workspace/members' })}>Members</DropdownMenuItem>
        <DropdownMenuItem onSelect={() => void navigate({ to: '/onboarding' })}>Create or join an organization…</DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
