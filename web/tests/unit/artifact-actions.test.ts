import { describe, expect, it } from 'vitest';
import { actionTexts, artifactActions } from '../../src/artifacts/moreActions';
import type { ArtifactRecord } from '../../src/artifacts/artifactFile';

const record = (over: Partial<ArtifactRecord> & { visibility?: 'private' | 'org' }): ArtifactRecord => ({
  file: { id: 'a1', name: 'page.html', visibility: over.visibility ?? 'private' },
  container: over.container ?? { type: 'human' },
  authorHumanId: over.authorHumanId,
  permissions: over.permissions,
});

describe('more actions of an artifact', () => {
  it.each([
    ['a private artifact of mine', record({ authorHumanId: 'm1' }), ['delete']],
    ['shared with the organisation', record({ visibility: 'org', authorHumanId: 'm1' }), ['unshare', 'delete']],
    ['in a space, by someone else', record({ container: { type: 'space', spaceName: 'Legal' }, authorHumanId: 'm2' }), ['removeFromSpace']],
    ['the cloud forbids deleting my own', record({ authorHumanId: 'm1', permissions: { delete: false } }), []],
    ['the cloud allows deleting another\u2019s', record({ authorHumanId: 'm2', permissions: { delete: true } }), ['delete']],
    ['nobody signed in', record({ authorHumanId: 'm1' }), []],
    ['mine, made in a space, sharable', record({ authorHumanId: 'm1', container: { type: 'human', producedInSpaceId: 'sp_legal' }, permissions: { share: true } }), ['shareSpace', 'shareOrg', 'delete']],
    ['mine, sharable, already the org’s', record({ visibility: 'org', authorHumanId: 'm1', permissions: { share: true } }), ['unshare', 'delete']],
    ['in a space, sharable', record({ container: { type: 'space', spaceName: 'Legal' }, authorHumanId: 'm2', permissions: { share: true } }), ['removeFromSpace']],
  ])('%s', (what, r, expected) => expect(artifactActions(r, what === 'nobody signed in' ? null : 'm1')).toEqual(expected));

  it('each asks first and says what failed', () => {
    expect(actionTexts('delete', '')).toMatchObject({ title: 'Delete this artifact?', text: 'This deletes every version. It cannot be undone.', destructive: true, failed: 'Couldn\'t delete it.' });
    expect(actionTexts('removeFromSpace', 'Grace')).toMatchObject({ title: 'Remove this from the Space?', text: 'It goes back to Grace\'s Artifacts. Nothing is deleted.', failed: 'Couldn\'t remove it. It is still shared.' });
    expect(actionTexts('unshare', '')).toMatchObject({ title: 'Unshare this?', failed: 'Couldn\'t unshare it. It is still shared.' });
    expect(actionTexts('shareSpace', '', 'Legal')).toMatchObject({ item: 'Share with Legal', title: 'Share with Legal?', done: 'Shared with Legal.', failed: 'Couldn’t share it. It is still only yours.' });
    expect(actionTexts('shareSpace', '', null)).toMatchObject({ item: 'Share with the Space', done: 'Shared with the Space.' });
    expect(actionTexts('shareOrg', '')).toMatchObject({ item: 'Share with the org', done: 'Everyone in the org can now open it.', failed: 'Couldn’t change who can see it. Try again.' });
  });
});
