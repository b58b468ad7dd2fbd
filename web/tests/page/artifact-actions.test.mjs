import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, waitForPath } from './harness.mjs';
import { artifactRecord, seedArtifacts } from '../../../cloud/routes/artifacts.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;

/** A signed-in client on the notes artifact, shared with the organisation; the first unshare fails. */
async function actionsClient() {
  const client = await newClient(env.browser, env.site.baseUrl);
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const notes = { ...seedArtifacts().find((a) => a.id === 'art_notes'), visibility: 'org' };
  client.actions = [];
  let unshares = 0;
  client.cloud.on(({ method, path: p }) => {
    if (method === 'GET' && p === '/v2/artifacts/art_notes?content=1') return { status: 200, body: { data: { ...artifactRecord(notes, true), permissions: { share: true, delete: true } } } };
    if (method === 'GET' && p.startsWith('/v2/artifacts')) return { status: 200, body: { data: { artifacts: [] }, pagination: { hasMore: false, nextCursor: null } } };
    if (method === 'POST' && p === '/v2/artifacts/art_notes/unshare') {
      client.actions.push('unshare');
      return ++unshares === 1 ? { status: 500, body: { error: { code: 'INTERNAL', message: 'down' } } } : { status: 200, body: { data: { visibility: 'private' } } };
    }
    if (method === 'DELETE' && p === '/v2/artifacts/art_notes') {
      client.actions.push('delete');
      return { status: 204, body: '', text: true };
    }
    return undefined;
  });
  const page = await client.open('main', '/artifact/art_notes');
  await waitForAccount(page, 'Ada', 'Acme');
  return { client, page };
}

describe('artifact page actions', () => {
  it('unsharing and deleting ask first; a failure says the artifact is still shared; a deleted one leaves for the list', async () => {
    const { client, page } = await actionsClient();
    try {
      const more = page.getByRole('button', { name: 'More actions' });
      await more.click();
      assert.deepEqual(await page.getByRole('menuitem').allInnerTexts(), ['Unshare', 'Delete']);
      await page.getByRole('menuitem', { name: 'Unshare' }).click();
      const ask = page.getByRole('alertdialog', { name: 'Unshare this?' });
      await ask.getByText('It goes back to your Artifacts. People who opened it have seen it; anything they entered stays with it.').waitFor();
      await ask.getByRole('button', { name: 'Cancel' }).click();
      assert.deepEqual(client.actions, []);

      await more.click();
      await page.getByRole('menuitem', { name: 'Unshare' }).click();
      await page.getByRole('alertdialog', { name: 'Unshare this?' }).getByRole('button', { name: 'Unshare' }).click();
      await page.getByText('Couldn\'t unshare it. It is still shared.').waitFor();
      assert.deepEqual(client.actions, ['unshare']);

      await more.click();
      await page.getByRole('menuitem', { name: 'Delete' }).click();
      const del = page.getByRole('alertdialog', { name: 'Delete this artifact?' });
      await del.getByText('This deletes every version. It cannot be undone.').waitFor();
      if (shots) await page.screenshot({ path: path.join(shots, 'artifact-delete-light.png') });
      await del.getByRole('button', { name: 'Delete' }).click();
      await waitForPath(page, '/artifacts');
      assert.deepEqual(client.actions, ['unshare', 'delete']);
    } finally {
      await client.close();
    }
  });
});
