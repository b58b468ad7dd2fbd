// The help menu of the rail: updates (with a dot while one is known), what's
// new, contacting us and the service status.
import { useNavigate } from '@tanstack/react-router';
import { Activity, CircleHelp, Download, Mail, Sparkles } from 'lucide-react';
import { Button } from '../kit/Button';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from '../kit/DropdownMenu';
import { Hint } from '../kit/Tooltip';
import { invoke } from '../ipc/core';
import { useStore } from '../lib/store';
import { updates } from '../updates/store';

export const CONTACT_ADDRESS = 'mailto:support@wendral.ai';
export const STATUS_URL = 'https://status.wendral.ai';

/** The system's mail program or browser; the window's own opener where the shell has none. */
function openOutside(url: string) {
  void invoke('open_external', { url }).catch(() => window.open(url, '_blank', 'noopener'));
}

export function HelpMenu() {
  const navigate = useNavigate();
  const available = useStore(updates, (s) => s.available);
  const label = available ? `Update available: Wendral ${available.version}` : 'Open help and updates';
  const toUpdates = () => void navigate({ to: '/settings/updates' });
  return (
    <DropdownMenu>
      <Hint label={label} side="right">
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" size="icon" aria-label={label} data-slot="help-menu" className="relative text-text-secondary">
            <CircleHelp className="size-[18px]" aria-hidden="true" />
            {available && <span data-slot="update-dot" aria-hidden="true" className="absolute right-1.5 top-1.5 size-2 animate-[pulse_2s_cubic-bezier(0.4,0,0.6,1)_3] rounded-full bg-accent" />}
          </Button>
        </DropdownMenuTrigger>
      </Hint>
      <DropdownMenuContent side="right" align="end" className="w-56">
        <DropdownMenuItem onSelect={toUpdates}>
          <Download />{available ? <span className="flex-1">Update available <span className="text-text-tertiary">v{available.version}</span></span> : 'Check for updates'}
        </DropdownMenuItem>
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={toUpdates}><Sparkles />What's new</DropdownMenuItem>
        <DropdownMenuItem onSelect={() => openOutside(CONTACT_ADDRESS)}><Mail />Contact us</DropdownMenuItem>
        <DropdownMenuItem onSelect={() => openOutside(STATUS_URL)}><Activity />Wendral status</DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
