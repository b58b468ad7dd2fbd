// The settings area's own sidebar: "Back to app", then the settings links
// in their groups.
import { Link, useNavigate, useRouterState } from '@tanstack/react-router';
import { ArrowLeft } from 'lucide-react';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';
import { lastAppPath } from '../../layout/lastPath';
import { SETTINGS_NAV, isSettingsLinkActive } from '../nav';

export default function SettingsSidebar({ onLinkClick }: { onLinkClick?: () => void }) {
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const navigate = useNavigate();
  return (
    <nav data-slot="settings-sidebar" aria-label="Settings" className="flex h-full min-h-0 flex-col">
      <div className="flex flex-col gap-2 px-3 pb-2 pt-3">
        <Button variant="ghost" size="sm" className="self-start" onClick={() => void navigate({ to: lastAppPath() })}>
          <ArrowLeft className="size-4" aria-hidden="true" />
          Back to app
        </Button>
        <h2 className="px-1 text-[0.9375rem] font-semibold">Settings</h2>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-3" onClick={(e) => {
        if ((e.target as HTMLElement).closest('a') && !e.metaKey && !e.ctrlKey && !e.shiftKey && e.button === 0) onLinkClick?.();
      }}>
        {SETTINGS_NAV.map((group) => (
          <section key={group.title} aria-label={group.title} className="mt-3 first:mt-0">
            <h3 className="px-2 pb-1 text-[0.75rem] font-medium text-text-tertiary">{group.title}</h3>
            <ul className="flex flex-col gap-0.5">
              {group.links.map((l) => {
                const active = isSettingsLinkActive(l, pathname);
                return (
                  <li key={l.to}>
                    <Link to={l.to} data-slot="settings-link" aria-current={active ? 'page' : undefined}
                      className={cn('flex h-8 items-center rounded-[var(--wendral-radius)] px-2 text-text-secondary hover:bg-surface-hover hover:text-text', active && 'bg-surface-hover font-medium text-text')}>
                      {l.label}
                    </Link>
                  </li>
                );
              })}
            </ul>
          </section>
        ))}
      </div>
    </nav>
  );
}
