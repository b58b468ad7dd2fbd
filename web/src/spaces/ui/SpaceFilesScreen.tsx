// The files of a space: what was shared with it or made in it, found by
// name, each opening on the space's artifact page; and the space's sets.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link, useParams } from '@tanstack/react-router';
import { FileText } from 'lucide-react';
import { api, apiPath, withQuery } from '../../gateway/api';
import { EmptyState } from '../../kit/EmptyState';
import { Input } from '../../kit/Input';
import { Skeleton } from '../../kit/Skeleton';
import { useDebounced } from '../../lib/useDebounced';
import { displayTitle, type FileRow } from '../../myfiles/model';
import { SetsSection } from '../../myfiles/ui/MyFiles';
import { useTitle } from '../../views/useTitle';
import { SpaceFrame } from './SpaceNav';

export const spaceFilesKey = (spaceId: string, q: string) => ['spaces-v2', spaceId, 'files', q];

const when = (iso?: string | null) => (iso ? new Date(iso).toLocaleDateString(undefined, { dateStyle: 'medium' }) : '');

export function SpaceFilesScreen() {
  const { id } = useParams({ from: '/_app/spaces/$id/files' });
  useTitle('Files');
  const [text, setText] = useState('');
  const q = useDebounced(text.trim(), 250);
  const files = useQuery({
    queryKey: spaceFilesKey(id, q),
    queryFn: async () => (await api.api.getList<FileRow>(withQuery(apiPath('spaces', id, 'files'), { q: q || undefined, limit: 100 }))).items,
    placeholderData: (prev) => prev,
  });
  const rows = files.data ?? [];
  return (
    <SpaceFrame spaceId={id} slot="space-files">
      <div className="flex min-w-0 flex-1 flex-col gap-4 overflow-y-auto px-6 py-4">
        <header className="flex items-center gap-3">
          <h2 className="text-base font-semibold">Files</h2>
          <Input aria-label="Search files" placeholder="Search files" className="ml-auto w-64" value={text} onChange={(e) => setText(e.target.value)} />
        </header>
        {files.isPending ? <Skeleton className="h-24" /> : files.isError ? (
          <p role="alert" className="text-danger">Couldn’t load the files.</p>
        ) : rows.length === 0 ? (
          <EmptyState title={q ? 'No files match' : 'No files in this space yet'} text={q ? 'Try another name.' : 'Files shared with the space or made in it appear here.'} />
        ) : (
          <ul data-slot="space-file-list" className="divide-y divide-line rounded-xl border border-line bg-surface">
            {rows.map((r) => (
              <li key={r.file.id} data-slot="space-file" data-file={r.file.id}>
                <Link to="/spaces/$id/artifact/$fileId" params={{ id, fileId: r.file.id }} className="flex items-center gap-2 px-3 py-2 hover:bg-surface-hover">
                  <FileText className="size-4 text-text-tertiary" aria-hidden="true" />
                  <span className="min-w-0 flex-1 truncate">{displayTitle(r.file)}</span>
                  <span className="text-[0.75rem] text-text-tertiary">{r.file.name}</span>
                  <span className="w-28 text-right text-[0.75rem] text-text-tertiary">{when(r.file.createdAt)}</span>
                </Link>
              </li>
            ))}
          </ul>
        )}
        <SetsSection spaceId={id} />
      </div>
    </SpaceFrame>
  );
}
