// The memory area of the sidebar: whose memory the screens show — the
// member's own, the organisation's for owners and admins, and each space
// the member belongs to.
import { Link, useRouterState, useSearch } from '@tanstack/react-router';
import { cn } from '../../kit/cn';
import { SidebarGroup } from '../../layout/AreaSidebar';
import { isManager, registerSidebarSection, type SidebarContext } from '../../layout/sidebarSections';
import type { MemorySearch } from '../../lib/search';
import { useMySpaces } from '../../myfiles/ui/shared';

function Scopes({ context }: { context: SidebarContext }) {
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const search = useSearch({ strict: false }) as MemorySearch;
  const spaces = useMySpaces();
  const to = pathname.startsWith('/memory') ? pathname : '/memory';
  const current = search.scope ?? 'personal';
  const links: Array<{ key: string; label: string; search: MemorySearch; active: boolean }> = [
    { key: 'personal', label: 'About me', search: {}, active: current === 'personal' },
    ...(isManager(context.role) ? [{ key: 'org', label: 'Organization', search: { scope: 'org' as const }, active: current === 'org' }] : []),
    ...(spaces.data ?? []).map((s) => ({ key: s.id, label: s.name, search: { scope: 'space' as const, spaceId: s.id, spaceName: s.name }, active: current === 'space' && search.spaceId === s.id })),
  ];
  return (
    <SidebarGroup title="Whose memory">
      <ul className="flex flex-col gap-0.5">
        {links.map((l) => (
          <li key={l.key}>
            <Link to={to} search={l.search as never} aria-current={l.active ? 'page' : undefined} data-slot="memory-scope"
              className={cn('flex h-8 items-center rounded-[var(--wendral-radius)] px-2 text-text-secondary hover:bg-surface-hover hover:text-text', l.active && 'bg-surface-hover text-text')}>
              <span className="min-w-0 flex-1 truncate">{l.label}</span>
            </Link>
          </li>
        ))}
      </ul>
    </SidebarGroup>
  );
}

export function registerMemorySidebar(): void {
  registerSidebarSection({ id: 'memory-scopes', area: 'memory', Component: Scopes });
}
