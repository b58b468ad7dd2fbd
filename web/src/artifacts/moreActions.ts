// The artifact page's "More actions": which of unshare, remove from a space
// and delete apply to an artifact, what each asks before it runs, its call
// and what a failure says.
import { api, apiPath } from '../gateway/api';
import type { ArtifactRecord } from './artifactFile';

export type ArtifactAction = 'shareSpace' | 'shareOrg' | 'unshare' | 'removeFromSpace' | 'delete';

/** The actions the member may take here: unsharing what the organisation sees, taking it out of a space, and deleting it. */
export function artifactActions(record: ArtifactRecord, memberId: string | null): ArtifactAction[] {
  const out: ArtifactAction[] = [];
  const mayShare = record.permissions?.share === true;
  // A file made in a space goes to that space; anything else may go to the organisation.
  if (mayShare && (record.container?.type ?? 'human') === 'human' && record.container?.producedInSpaceId) out.push('shareSpace');
  if (mayShare && record.file.visibility !== 'org' && record.container?.type !== 'space') out.push('shareOrg');
  if (record.file.visibility === 'org') out.push('unshare');
  if (record.container?.type === 'space') out.push('removeFromSpace');
  // The cloud's word on deleting wins; without it, the author may.
  const author = record.authorHumanId ?? null;
  const mayDelete = record.permissions?.delete ?? (memberId !== null && author === memberId);
  if (mayDelete) out.push('delete');
  return out;
}

export interface ActionTexts {
  item: string;
  title: string;
  text: string;
  confirm: string;
  destructive: boolean;
  failed: string;
  done?: string;
}

export function actionTexts(action: ArtifactAction, authorName: string, spaceName?: string | null): ActionTexts {
  const space = spaceName?.trim() || null;
  switch (action) {
    case 'shareSpace':
      return {
        item: space ? `Share with ${space}` : 'Share with the Space', title: space ? `Share with ${space}?` : 'Share with the Space?',
        text: 'It moves to the Space’s files. Everyone there can open it, and its members can update it.', confirm: 'Share', destructive: false,
        failed: 'Couldn’t share it. It is still only yours.', done: space ? `Shared with ${space}.` : 'Shared with the Space.',
      };
    case 'shareOrg':
      return {
        item: 'Share with the org', title: 'Share with the org?', text: 'Anyone in your org can share their files with the org. Everyone in it will be able to open this file.',
        confirm: 'Share', destructive: false, failed: 'Couldn’t change who can see it. Try again.', done: 'Everyone in the org can now open it.',
      };
    case 'unshare':
      return { item: 'Unshare', title: 'Unshare this?', text: 'It goes back to your Artifacts. People who opened it have seen it; anything they entered stays with it.', confirm: 'Unshare', destructive: false, failed: 'Couldn\'t unshare it. It is still shared.' };
    case 'removeFromSpace':
      return { item: 'Remove from Space', title: 'Remove this from the Space?', text: `It goes back to ${authorName || 'its author'}'s Artifacts. Nothing is deleted.`, confirm: 'Remove', destructive: false, failed: 'Couldn\'t remove it. It is still shared.' };
    case 'delete':
      return { item: 'Delete', title: 'Delete this artifact?', text: 'This deletes every version. It cannot be undone.', confirm: 'Delete', destructive: true, failed: 'Couldn\'t delete it.' };
  }
}

/** Runs an action at the cloud; unsharing and taking out of a space are the same call. */
export async function runArtifactAction(action: ArtifactAction, record: ArtifactRecord): Promise<void> {
  const id = record.file.id;
  if (action === 'shareSpace') await api.api.post(apiPath('artifacts', id, 'share'), { spaceId: record.container?.producedInSpaceId });
  else if (action === 'shareOrg') await api.api.patch(apiPath('artifacts', id, 'visibility'), { visibility: 'org' });
  else if (action === 'delete') await api.api.delete(apiPath('artifacts', id));
  else await api.api.post(apiPath('artifacts', id, 'unshare'), {});
}
