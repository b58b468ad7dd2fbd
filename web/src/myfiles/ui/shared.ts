// What the file screens share: the member's spaces and the error texts of
// set actions.
import { useQuery } from '@tanstack/react-query';
import { api, apiPath, fetchAllPages, withQuery } from '../../gateway/api';
import { ApiServerError } from '../../gateway/errors';
import type { MySpace } from '../model';

export function useMySpaces() {
  return useQuery({
    queryKey: ['members', 'me', 'spaces', 'all'],
    queryFn: () => fetchAllPages((cursor) => api.api.getList<MySpace>(withQuery(apiPath('members', 'me', 'spaces'), { limit: 100, cursor })), { label: 'spaces' }),
    staleTime: 60_000,
  });
}

export function setErrorText(error: unknown): string {
  if (error instanceof ApiServerError) {
    switch (error.code) {
      case 'collection_not_found': return 'This set was deleted or is no longer shared with you.';
      case 'collection_file_not_found': return 'That file is no longer in this set.';
      case 'collection_not_shared': return 'This set isn’t in a Space any more.';
      case 'collection_made_in_space': {
        const n = Number((error.details as { spaceFiles?: unknown } | null)?.spaceFiles);
        if (n === 1) return '1 file was added to this set in the Space, so it can’t move back. Remove it first, or delete the set.';
        if (Number.isFinite(n) && n > 1) return `${n} files were added to this set in the Space, so it can’t move back. Remove them first, or delete the set.`;
        return 'Files were added to this set in the Space, so it can’t move back. Remove them first, or delete the set.';
      }
    }
    if (error.status === 404) return 'This set was deleted or is no longer shared with you.';
    if ((error.status === 403 || error.status === 409) && error.message) return error.message;
  }
  return 'That didn’t work. Try again.';
}
