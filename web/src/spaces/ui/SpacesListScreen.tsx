// The spaces of the member ("/spaces/"): searchable, with role, visibility
// and the last update.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link, useNavigate } from '@tanstack/react-router';
import { Plus } from 'lucide-react';
import { api, apiPath } from '../../gateway/api';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { Input } from '../../kit/Input';
import { Skeleton } from '../../kit/Skeleton';
import { useTitle } from '../../views/useTitle';
import { fetchSpaces, ROLE_LABELS, SPACES_KEY, SPACES_UNREAD_KEY, visibilityLabel } from '../api';
import { relativeTime } from '../../inbox/summary';

export function SpacesListScreen() {
  useTitle('Spaces');
  const navigate = useNavigate();
  const [input, setInput] = useState('');
  const [q, setQ] = useState('');
  useEffect(() => {
    const t = setTimeout(() => setQ(input.trim()), 200);
    return () => clearTimeout(t);
  }, [input]);
  const list = useQuery({ queryKey: q ? [...SPACES_KEY, { q }] : SPACES_KEY, queryFn: () => fetchSpaces(q) });
  const unread = useQuery({ queryKey: SPACES_UNREAD_KEY, queryFn: () => api.api.get<Record<string, number>>(apiPath('members', 'me', 'spaces', 'unread')), refetchInterval: 30_000 });
  const spaces = list.data ?? [];
  return (
    <section data-slot="spaces-list" className="mx-auto flex w-full max-w-4xl flex-col gap-4 overflow-y-auto px-6 py-6">
      <header className="flex items-center gap-2">
        <h1 className="text-xl font-semibold">Spaces</h1>
        <Button size="sm" className="ml-auto" onClick={() => void navigate({ to: '/spaces/create' })}><Plus className="size-3.5" aria-hidden="true" />New space</Button>
      </header>
      <Input type="search" aria-label="Search by name or slug" placeholder="Search by name or slug" value={input} onChange={(e) => setInput(e.target.value)} />
      {list.isPending ? (
        <div className="flex flex-col gap-2">{[0, 1, 2].map((i) => <Skeleton key={i} className="h-10" />)}</div>
      ) : list.isError ? (
        <p className="text-text-secondary">Could not load spaces</p>
      ) : spaces.length === 0 ? (
        <p className="py-10 text-center text-text-secondary">No spaces yet</p>
      ) : (
        <table className="w-full text-left">
          <thead className="text-[0.75rem] text-text-tertiary">
            <tr><th className="py-1 font-medium">Name</th><th className="font-medium">Role</th><th className="font-medium">Visibility</th><th className="font-medium">Updated</th></tr>
          </thead>
          <tbody className="divide-y divide-line">
            {spaces.map((s) => (
              <tr key={s.id} data-slot="space-row" data-space={s.id}>
                <td className="py-2">
                  <Link to="/spaces/$id" params={{ id: s.id }} className="font-medium hover:underline">{s.name}</Link>
                  {s.slug && <span className="ml-2 text-text-tertiary">/{s.slug}</span>}
                  {(unread.data?.[s.id] ?? 0) > 0 && <Badge tone="accent" className="ml-2">{unread.data?.[s.id]}</Badge>}
                </td>
                <td>{ROLE_LABELS[s.role ?? ''] ?? 'Member'}</td>
                <td>{visibilityLabel(s.visibility)}</td>
                <td className="text-text-tertiary">{s.updatedAt ? relativeTime(s.updatedAt, Date.now()) : '—'}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
