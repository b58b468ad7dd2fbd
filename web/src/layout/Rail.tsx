// The navigation rail: organisation switcher, area items with their badges,
// and the personal menu at the bottom.
import { Link } from '@tanstack/react-router';
import { Badge } from '../kit/Badge';
import { cn } from '../kit/cn';
import { Hint } from '../kit/Tooltip';
import { useStore } from '../lib/store';
import { AREAS, type Area, type AreaId } from './areas';
import { areaBadges } from './badges';
import { OrgSwitcher } from './OrgSwitcher';
import { PersonalMenu } from './PersonalMenu';
import type { SidebarPreferences } from './sidebarPrefs';

function RailItem({ area, current, onPlainClick }: { area: Area; current: boolean; onPlainClick: () => void }) {
  const badge = useStore(areaBadges, (s) => s[area.id] ?? null);
  const label = badge ? `${area.label} · ${badge.label}` : area.label;
  const Icon = area.icon;
  return (
    <Hint label={label} side="right">
      <Link
        to={area.target}
        aria-label={label}
        aria-current={current ? 'page' : undefined}
        data-slot="rail-item"
        data-area={area.id}
        onClick={(e) => {
          if (e.button === 0 && !e.metaKey && !e.ctrlKey && !e.shiftKey && !e.altKey) onPlainClick();
        }}
        className={cn(
          'relative flex size-9 items-center justify-center rounded-[var(--wendral-radius)] text-text-secondary transition-colors hover:bg-surface-hover hover:text-text',
          current && 'bg-surface text-text shadow-sm',
          area.spaced && 'mt-3',
        )}
      >
        <Icon className="size-[18px]" aria-hidden="true" />
        {badge && (
          <Badge tone={badge.tone} data-slot="rail-badge" className="absolute -right-1 -top-1 min-w-4" aria-hidden="true">
            {badge.text}
          </Badge>
        )}
      </Link>
    </Hint>
  );
}

export function Rail({ current, prefs, onAreaClick }: { current: AreaId; prefs: SidebarPreferences; onAreaClick: () => void }) {
  const visible = AREAS.filter((a) => a.flag === null || prefs[a.flag] !== false);
  const top = visible.filter((a) => !a.bottom);
  const bottom = visible.filter((a) => a.bottom);
  return (
    <nav aria-label="Main" data-slot="app-rail" className="flex w-[var(--wendral-app-rail-width)] shrink-0 flex-col items-center gap-1 pb-2">
      <OrgSwitcher />
      <div className="my-1 h-px w-6 bg-line" aria-hidden="true" />
      {top.map((a) => <RailItem key={a.id} area={a} current={a.id === current} onPlainClick={onAreaClick} />)}
      <div className="flex-1" />
      {bottom.map((a) => <RailItem key={a.id} area={a} current={a.id === current} onPlainClick={onAreaClick} />)}
      <PersonalMenu />
    </nav>
  );
}
