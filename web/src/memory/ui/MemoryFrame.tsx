// The memory frame: the scope shown (falling back to the member's own when
// their role does not reach the one asked for), its title and hint, the
// tabs, and the view the tab screens read.
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { Link, Outlet, useLocation, useSearch } from '@tanstack/react-router';
import { useStore } from '../../lib/store';
import type { MemorySearch } from '../../lib/search';
import { useMySpaces } from '../../myfiles/ui/shared';
import { activeMembership, session } from '../../session/session';
import { useTitle } from '../../views/useTitle';
import { effectiveView, frameHeading, tabOfPath, TABS, type MemoryView } from '../model';

const ViewContext = createContext<MemoryView>({ scope: 'personal', spaceId: null, spaceName: null, agentId: null });
export const useMemoryView = () => useContext(ViewContext);

export function useEffectiveView(agentId: string | null): MemoryView {
  const search = useSearch({ strict: false }) as MemorySearch;
  const orgRole = useStore(session, (s) => (activeMembership(s)?.role as string | undefined) ?? null);
  const spaces = useMySpaces();
  const spaceIds = search.scope === 'space' ? (spaces.data ? spaces.data.map((s) => s.id) : null) : [];
  const key = spaceIds === null ? null : spaceIds.join(',');
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => effectiveView(search, { orgRole, spaceIds }, agentId), [search.scope, search.spaceId, search.spaceName, orgRole, key, agentId]);
}

export function MemoryFrame() {
  const view = useEffectiveView(null);
  const { pathname } = useLocation();
  const tab = tabOfPath(pathname);
  const heading = frameHeading(tab, view);
  useTitle(`Memory · ${heading.title}`);
  const search = useSearch({ strict: false }) as MemorySearch;
  return (
    <ViewContext.Provider value={view}>
      <section data-slot="memory" className="mx-auto flex w-full max-w-4xl flex-col gap-4 px-6 py-6">
        <header>
          <h1 className="text-xl font-semibold">{heading.title}</h1>
          <p className="text-text-secondary">{heading.hint}</p>
        </header>
        <MemoryTabs search={search} />
        <Outlet />
      </section>
    </ViewContext.Provider>
  );
}

function MemoryTabs({ search }: { search: MemorySearch }) {
  return (
    <nav aria-label="Memory sections" className="flex flex-wrap gap-1 border-b border-line">
      {TABS.map((t) => (
        <Link key={t.value} to={t.to} search={search as never} activeOptions={{ exact: true, includeSearch: false }}
          className="-mb-px border-b-2 border-transparent px-2.5 py-1.5 text-[0.8125rem] font-medium text-text-secondary hover:text-text data-[status=active]:border-accent data-[status=active]:text-text">
          {t.label}
        </Link>
      ))}
    </nav>
  );
}

/** Gives the tab screens a view of their own (an agent's memory tab). */
export function MemoryViewProvider({ agentId, children }: { agentId: string; children: ReactNode }) {
  const view = useEffectiveView(agentId);
  return <ViewContext.Provider value={view}>{children}</ViewContext.Provider>;
}
