// The navigation rail: organisation switcher, area items with their badges,
// and the personal menu at the bottom.
import { memo } from 'react';
import { useNavigate, useRouter } from '@tanstack/react-router';
import { Star } from 'lucide-react';
import { Badge } from '../kit/Badge';
import { cn } from '../kit/cn';
import { Hint } from '../kit/Tooltip';
import { useStore } from '../lib/store';
import { AREAS, type Area, type AreaId } from './areas';
import { areaBadges } from './badges';
import { showFavorites } from './favorites';
import { HelpMenu } from './HelpMenu';
import { OrgSwitcher } from './OrgSwitcher';
import { PersonalMenu } from './PersonalMenu';
import type { SidebarPreferences } from './sidebarPrefs';

const itemClass = 'relative flex size-9 items-center justify-center rounded-[var(--wendral-radius)] text-text-secondary transition-colors hover:bg-surface-hover hover:text-text';

// Items are memoised: a move between areas draws again only the two whose
// state changed.
const RailItem = memo(function RailItem({ area, current, onPlainClick }: { area: Area; current: boolean; onPlainClick: () => void }) {
  const badge = useStore(areaBadges, (s) => s[area.id] ?? null);
  const label = badge ? `${area.label} · ${badge.label}` : area.label;
  const Icon = area.icon;
  const navigate = useNavigate();
  // A plain anchor: the router's links mark themselves current by the path
  // alone, and an item is not current while the Favorites sidebar shows.
  return (
    <Hint label={label} side="right">
      <a
        href={area.target}
        aria-label={label}
        aria-current={current ? 'page' : undefined}
        data-slot="rail-item"
        data-area={area.id}
        onClick={(e) => {
          if (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
          e.preventDefault();
          onPlainClick();
          void navigate({ to: area.target });
        }}
        className={cn(
          itemClass,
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
      </a>
    </Hint>
  );
});

// The location is read when pressed, not subscribed: the button need not
// draw again on every move.
function FavoritesButton({ scope, pressed, onOpen }: { scope: string | null; pressed: boolean; onOpen: () => void }) {
  const router = useRouter();
  return (
    <Hint label="Favorites" side="right">
      <button type="button" aria-label="Favorites" aria-pressed={pressed} disabled={!scope} data-slot="rail-favorites"
        onClick={() => {
          showFavorites(scope, router.state.location.href);
          onOpen();
        }}
        className={cn(itemClass, 'disabled:pointer-events-none disabled:opacity-50', pressed && 'bg-surface text-text shadow-sm')}>
        <Star className={cn('size-[18px]', pressed && 'fill-accent text-accent')} aria-hidden="true" />
      </button>
    </Hint>
  );
}

// The menus take no props and read their own stores: one element each,
// which a new rendering of the rail leaves alone.
const orgSwitcher = <OrgSwitcher />;
const helpMenu = <HelpMenu />;
const personalMenu = <PersonalMenu />;

export const Rail = memo(function Rail({ current, prefs, scope, favoritesShowing, onAreaClick, onFavoritesClick }: {
  current: AreaId; prefs: SidebarPreferences; scope: string | null; favoritesShowing: boolean; onAreaClick: () => void; onFavoritesClick: () => void;
}) {
  const visible = AREAS.filter((a) => a.flag === null || prefs[a.flag] !== false);
  const top = visible.filter((a) => !a.bottom);
  const bottom = visible.filter((a) => a.bottom);
  return (
    <nav aria-label="Main" data-slot="app-rail" className="flex w-[var(--wendral-app-rail-width)] shrink-0 flex-col items-center gap-1 pb-2">
      {orgSwitcher}
      <FavoritesButton scope={scope} pressed={favoritesShowing} onOpen={onFavoritesClick} />
      <div className="my-1 h-px w-6 bg-line" aria-hidden="true" />
      {top.map((a) => <RailItem key={a.id} area={a} current={a.id === current && !favoritesShowing} onPlainClick={onAreaClick} />)}
      <div className="flex-1" />
      {bottom.map((a) => <RailItem key={a.id} area={a} current={a.id === current && !favoritesShowing} onPlainClick={onAreaClick} />)}
      {helpMenu}
      {personalMenu}
    </nav>
  );
});
