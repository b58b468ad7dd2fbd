import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, until } from './harness.mjs';
import { artifactRecord } from '../../../cloud/routes/artifacts.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const ok = (data) => ({ status: 200, body: { data } });

// A page that people voted on: two shared votes and one answer per person.
const SALES = {
  id: 'art_sales', name: 'sales-dashboard.html', title: '', contentType: 'text/html', originRef: 'view_sales', version: 4,
  content: '<main><h1>Sales</h1><p>Pipeline by region.</p></main>', container: { type: 'conversation', conversationId: 'conv_1' },
};
const documents = (me) => [
  { scope: 'shared', docKey: 'votes', version: 2, entries: { east: { v: 'yes', by: me, at: '2026-12-07T09:00:00Z' }, west: { v: 'no', by: 'm_grace', at: '2026-12-08T09:00:00Z' } } },
  { scope: 'each', docKey: 'answers', version: 1, entries: { m_grace: { v: { score: 4 }, by: 'm_grace', at: '2026-12-08T10:00:00Z' } } },
];

async function stateClient({ author, colorScheme = 'light', stateful = true }) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  const me = client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  client.resets = [];
  const docs = documents(me.id);
  const summary = { shared: { documents: 1, entries: 2, contributors: [me.id, 'm_grace'] }, personal: { viewers: 0 } };
  client.cloud.on(({ method, path: p }) => {
    const u = new URL(p, 'http://x');
    if (method === 'GET' && p === '/v2/artifacts/art_sales?content=1') {
      return ok({ ...artifactRecord({ ...SALES, authorHumanId: author ? me.id : 'm_grace' }, true), state: stateful ? summary : null });
    }
    if (method === 'GET' && u.pathname === '/v2/artifacts/art_sales/state') return ok({ documents: docs });
    if (method === 'DELETE' && u.pathname.startsWith('/v2/artifacts/art_sales/state/')) {
      client.resets.push(u.pathname);
      const [scope, key] = u.pathname.split('/').slice(-2);
      docs.find((d) => d.scope === scope && d.docKey === key).entries = {};
      return { status: 204, body: '', text: true };
    }
    if (method === 'GET' && u.pathname === '/v2/orgs/org_1/members' && u.searchParams.get('kind') === 'human') {
      return { status: 200, body: { data: [{ id: me.id, displayName: 'Ada Lovelace' }, { id: 'm_grace', displayName: 'Grace Hopper' }], pagination: { hasMore: false, nextCursor: null } } };
    }
    return undefined;
  });
  client.shell.overrides.set('save_text_file', () => true);
  const page = await client.open('main', '/artifact/art_sales');
  await waitForAccount(page, 'Ada', 'Acme');
  await page.getByRole('heading', { name: 'Sales Dashboard' }).waitFor();
  return { client, page, me };
}

describe('shared state on the artifact page', () => {
  it('an artifact without state has no Shared state button', async () => {
    const { client, page } = await stateClient({ author: true, stateful: false });
    try {
      await page.getByRole('button', { name: 'Versions' }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Shared state' }).count(), 0);
    } finally {
      await client.close();
    }
  });

  for (const author of [true, false]) {
    it(author ? 'the author sees the state by person and document, exports it as JSON and resets one document' : 'someone else sees the same state and no Reset', async () => {
      const { client, page, me } = await stateClient({ author, colorScheme: author ? 'light' : 'dark' });
      try {
        await page.getByRole('button', { name: 'Shared state' }).click();
        const panel = page.getByRole('complementary', { name: 'Shared state' });
        await panel.getByText('3 shared items · 2 people').waitFor();
        const contributors = panel.getByRole('region', { name: 'Contributors' });
        await contributors.getByText('Grace Hopper · 2 items').waitFor();
        assert.deepEqual(await contributors.getByRole('listitem').allInnerTexts(), ['Grace Hopper · 2 items', 'Ada Lovelace · 1 item']);
        const votes = panel.getByRole('region', { name: 'votes' });
        await votes.getByText('2 items').waitFor();
        // Newest first.
        assert.match((await votes.getByRole('listitem').allInnerTexts())[0], /^west: no\nGrace Hopper · /);
        const answers = panel.getByRole('region', { name: 'answers' });
        await answers.getByText('1 person answered').waitFor();
        assert.match((await answers.getByRole('listitem').allInnerTexts())[0], /^Grace Hopper: \{"score":4\}/);
        if (shots) await page.screenshot({ path: path.join(shots, `artifact-shared-state-${author ? 'author-light' : 'viewer-dark'}.png`) });
        assert.equal(await panel.getByRole('button', { name: 'Reset' }).count(), author ? 2 : 0);

        await panel.getByRole('button', { name: 'Export as JSON' }).click();
        await until('the export', async () => client.shell.named('save_text_file').length === 1);
        const saved = client.shell.named('save_text_file')[0].args;
        assert.equal(saved.suggestedName, 'sales-dashboard-shared-state.json');
        const json = JSON.parse(saved.contents);
        assert.equal(json.artifact, 'art_sales');
        assert.deepEqual(json.documents.map((d) => d.docKey), ['votes', 'answers']);
        assert.deepEqual(json.people, { m_grace: 'Grace Hopper', [me.id]: 'Ada Lovelace' });
        assert.equal(saved.contents, JSON.stringify(json, null, 2));
        if (!author) return;

        await votes.getByRole('button', { name: 'Reset' }).click();
        const ask = page.getByRole('alertdialog', { name: 'Reset 2 shared items from 2 people?' });
        await ask.getByText('Everyone who opens this view will see “votes” empty. Private notes are not affected. This cannot be undone.').waitFor();
        await ask.getByRole('button', { name: 'Reset' }).click();
        await panel.getByRole('status').getByText('Shared state was reset.').waitFor();
        assert.deepEqual(client.resets, ['/v2/artifacts/art_sales/state/shared/votes']);
        await votes.getByText('Nothing has been filled in yet.').waitFor();
        await panel.getByRole('button', { name: 'Close shared state' }).click();
        assert.equal(await panel.count(), 0);
      } finally {
        await client.close();
      }
    });
  }
});
