// The area sidebar: a header with the live-work slot, the area's title and
// its actions, then the area's links and the sections features register.
import { memo, type ReactNode } from 'react';
import { Link, useRouterState } from '@tanstack/react-router';
import { Search } from 'lucide-react';
import { Button } from '../kit/Button';
import { cn } from '../kit/cn';
import { Hint } from '../kit/Tooltip';
import { AREAS, AREA_LINKS, isLinkActive, type AreaId } from './areas';
import { actionsOf, sectionsOf, type SidebarContext } from './sidebarSections';

const OPEN_PALETTE_EVENT = 'wendral:open-command-palette';
const NO_LINKS: never[] = [];
const searchAction = { id: 'search', label: 'Search…', icon: Search, run: () => void window.dispatchEvent(new Event(OPEN_PALETTE_EVENT)) };

/**
 * The area's sidebar, or the Favorites sidebar when `favorites` holds its
 * body: then it is titled "Favorites" and shows that body alone.
 */
export const AreaSidebar = memo(function AreaSidebar({ area, context, headerSlot, favorites, onLinkClick }: { area: AreaId; context: SidebarContext; headerSlot?: ReactNode; favorites?: ReactNode; onLinkClick: () => void }) {
  const links = favorites ? NO_LINKS : AREA_LINKS[area];
  // Which links are current, as one value: the sidebar and its sections
  // draw again when that changes, not on every move within the area.
  const current = useRouterState({ select: (s) => links.map((l) => (isLinkActive(l, s.location.pathname) ? '1' : '0')).join('') });
  const title = favorites ? 'Favorites' : (AREAS.find((a) => a.id === area)?.label ?? '');
  const actions = [...actionsOf(area, context), searchAction];
  return (
    <div data-slot="area-sidebar" data-area={area} data-favorites={favorites ? '' : undefined} className="flex h-full min-h-0 flex-col">
      <div className="flex flex-col gap-2 px-3 pb-2 pt-3">
        {headerSlot}
        <div className="flex items-center gap-1">
          <h2 className="min-w-0 flex-1 truncate text-[0.9375rem] font-semibold">{title}</h2>
          {actions.map((a) => (
            <Hint key={a.id} label={a.label}>
              <Button variant="ghost" size="icon-sm" aria-label={a.label} data-action={a.id} onClick={() => a.run(context)}>
                <a.icon className="size-4" aria-hidden="true" />
              </Button>
            </Hint>
          ))}
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 pb-3" onClick={(e) => {
        if ((e.target as HTMLElement).closest('a')) onLinkClick();
      }}>
        {links.length > 0 && (
          <ul className="mb-2 flex flex-col gap-0.5">
            {links.map((l, i) => {
              const active = current[i] === '1';
              return (
                <li key={l.to}>
                  <Link to={l.to} data-slot="area-link" aria-current={active ? 'page' : undefined}
                    className={cn('flex h-8 items-center rounded-[var(--wendral-radius)] px-2 text-text-secondary hover:bg-surface-hover hover:text-text', active && 'bg-surface-hover font-medium text-text')}>
                    {l.label}
                  </Link>
                </li>
              );
            })}
          </ul>
        )}
        {favorites ?? sectionsOf(area).map((s) => <s.Component key={s.id} context={context} />)}
      </div>
    </div>
  );
});

/** A titled group of rows in a sidebar body. */
export function SidebarGroup({ title, children, className }: { title: string; children: ReactNode; className?: string }) {
  return (
    <section className={cn('mt-3', className)} aria-label={title}>
      <h3 className="px-2 pb-1 text-[0.75rem] font-medium text-text-tertiary">{title}</h3>
      {children}
    </section>
  );
}
