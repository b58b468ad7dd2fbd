// The artifact page's "More actions": which of unshare, remove from a space
// and delete apply to an artifact, what each asks before it runs, its call
// and what a failure says.
import { api, apiPath } from '../gateway/api';
import type { ArtifactRecord } from './artifactFile';

export type ArtifactAction = 'unshare' | 'removeFromSpace' | 'delete';

/** The actions the member may take here: unsharing what the organisation sees, taking it out of a space, and deleting it. */
export function artifactActions(record: ArtifactRecord, memberId: string | null): ArtifactAction[] {
  const out: ArtifactAction[] = [];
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
}

export function actionTexts(action: ArtifactAction, authorName: string): ActionTexts {
  switch (action) {
    case 'unshare':
      return { item: 'Unshare', title: 'Unshare this?', text: 'It goes back to your Artifacts. People who opened it have seen it; anything they entered stays with it.', confirm: 'Unshare', destructive: false, failed: 'Couldn\'t unshare it. It is still shared.' };
    case 'removeFromSpace':
      return { item: 'Remove from Space', title: 'Remove this from the Space?', text: `It goes back to ${authorName || 'its author'}'s Artifacts. Nothing is deleted.`, confirm: 'Remove', destructive: false, failed: 'Couldn\'t remove it. It is still shared.' };
    case 'delete':
      return { item: 'Delete', title: 'Delete this artifact?', text: 'This deletes every version. It cannot be undone.', confirm: 'Delete', destructive: true, failed: 'Couldn\'t delete it.' };
  }
}

/** Runs an action at the cloud; unsharing and taking out of a space are the same call. */
export async function runArtifactAction(action: ArtifactAction, id: string): Promise<void> {
  if (action === 'delete') await api.api.delete(apiPath('artifacts', id));
  else await api.api.post(apiPath('artifacts', id, 'unshare'), {});
}
