import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, waitForPath } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const list = (items) => ({ status: 200, body: { data: items, pagination: { hasMore: false, nextCursor: null } } });
const SCOPE = JSON.stringify(['mem_1', 'org_1']);

const AGENTS = [
  { id: 'ag_oct', displayName: 'Octavia', slug: 'octavia', roleTitle: 'Research analyst' },
  { id: 'ag_cato', displayName: 'Cato', slug: 'cato', roleTitle: 'Bookkeeper' },
];
const SPACES = [{ id: 'sp_fin', name: 'Finance', slug: 'finance' }, { id: 'sp_ops', name: 'Operations', slug: 'ops' }];
const CHATS = [{ id: 'c_q', title: 'Quarterly numbers' }, { id: 'c_u', title: null }];

// A member of Acme with the given directory, spaces and chats; `state` lets a
// test break the directory or seed favourites before the page starts.
async function favouritesClient({ colorScheme = 'light', agents = AGENTS, favorites = null, unread = { sp_fin: 150 }, role = 'owner' } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada', orgs: [{ id: 'org_1', name: 'Acme', role }] });
  client.shell.seedSession('ada@example.com');
  client.state = { agentsFail: false, agentReads: 0 };
  for (const s of SPACES) client.cloud.spaces.set(s.id, { ...s, channels: [{ id: 'ch_gen', name: 'general' }] });
  client.cloud.on(({ method, path: p }) => {
    if (method !== 'GET') return undefined;
    if (p.startsWith('/v2/orgs/org_1/members?') && p.includes('kind=agent')) {
      client.state.agentReads += 1;
      return client.state.agentsFail ? { status: 500, body: { error: { code: 'INTERNAL', message: 'directory down' } } } : list(agents);
    }
    if (p === '/v2/members/me/spaces/unread') return { status: 200, body: { data: unread } };
    if (p.startsWith('/v2/members/me/spaces')) return list(SPACES);
    if (p.startsWith('/v2/conversations?')) return list(CHATS);
    if (p === '/v2/conversations/count') return { status: 200, body: { data: { count: 2, atCap: false } } };
    return undefined;
  });
  if (favorites) await client.context.addInitScript(([key, scope, favs]) => localStorage.setItem(key, JSON.stringify({ [scope]: { favorites: favs } })), ['wendral.sidebar.v1', SCOPE, favorites]);
  return client;
}

const stored = (page) => page.evaluate((scope) => JSON.parse(localStorage.getItem('wendral.sidebar.v1') ?? '{}')[scope]?.favorites ?? [], SCOPE);
const rowNames = (sidebar) => sidebar.locator('[data-slot="favorite-row"] span.truncate').allTextContents();

describe('favourites', () => {
  for (const scheme of ['light', 'dark']) {
    it(`the rail opens the Favorites sidebar, the picker adds and removes, rows move and lead away (${scheme})`, async () => {
      const client = await favouritesClient({ colorScheme: scheme });
      const page = await client.open('main', '/chat/history');
      await waitForAccount(page, 'Ada', 'Acme');
      const button = page.locator('[data-slot="rail-favorites"]');
      const sidebar = page.locator('[data-slot="area-sidebar"]');
      assert.equal(await button.getAttribute('aria-pressed'), 'false');
      await button.click();
      await sidebar.locator('h2', { hasText: 'Favorites' }).waitFor();
      assert.equal(await button.getAttribute('aria-pressed'), 'true');
      // No area is current while the favourites show, and the area's links are gone.
      assert.equal(await page.locator('[data-slot="rail-item"][aria-current="page"]').count(), 0);
      assert.equal(await sidebar.locator('[data-slot="area-link"]').count(), 0);
      await sidebar.getByText('No favorites yet.').waitFor();

      await sidebar.getByRole('button', { name: 'Add favorites' }).click();
      const picker = page.getByRole('dialog', { name: 'Add favorites' });
      await picker.getByText('Personal shortcuts for this organization. Add space threads from their conversation header.').waitFor();
      await picker.getByRole('button', { name: 'Add Octavia to Favorites' }).waitFor();
      assert.deepEqual(await picker.locator('section h3').allTextContents(), ['Agents', 'Spaces', 'Recent chats']);
      await picker.getByRole('button', { name: 'Add Untitled chat to Favorites' }).waitFor();
      if (shots) await page.screenshot({ path: path.join(shots, `favorites-picker-${scheme}.png`) });

      // The role title and the slug match too; a query nothing matches says so.
      const search = picker.getByRole('searchbox', { name: 'Search agents, spaces, and chats…' });
      for (const [query, names] of [['bookkeeper', ['Cato']], ['  OPS', ['Operations']], ['quarter', ['Quarterly numbers']]]) {
        await search.fill(query);
        await picker.locator('[data-slot="picker-row"]').first().waitFor();
        assert.deepEqual(await picker.locator('[data-slot="picker-row"] span.truncate').allTextContents(), names, query);
      }
      await search.fill('zebra');
      await picker.getByText('No matches found.').waitFor();
      await search.fill('');
      for (const name of ['Octavia', 'Finance', 'Quarterly numbers', 'Cato']) await picker.getByRole('button', { name: `Add ${name} to Favorites` }).click();
      await picker.getByRole('button', { name: 'Remove Cato from Favorites' }).click();
      assert.equal(await picker.getByRole('button', { name: 'Add Cato to Favorites' }).getAttribute('aria-pressed'), 'false');
      await picker.getByRole('button', { name: 'Done' }).click();
      await picker.waitFor({ state: 'detached' });

      assert.deepEqual(await rowNames(sidebar), ['Octavia', 'Finance', 'Quarterly numbers']);
      assert.deepEqual(await stored(page), [
        { kind: 'agent', id: 'ag_oct', label: 'Octavia' }, { kind: 'space', id: 'sp_fin', label: 'Finance' }, { kind: 'chat', id: 'c_q', label: 'Quarterly numbers' },
      ]);
      const finance = sidebar.locator('[data-slot="favorite-row"][data-kind="space"]');
      assert.equal(await finance.locator('[data-slot="unread-count"]').textContent(), '99+');
      assert.equal(await finance.locator('[data-slot="unread-count"]').getAttribute('aria-label'), '150 unread');
      if (shots) await page.screenshot({ path: path.join(shots, `favorites-sidebar-${scheme}.png`) });

      // The options menu: the first row cannot move up; moving Finance up reorders and stores.
      await sidebar.getByRole('button', { name: 'Options for Octavia' }).click();
      assert.equal(await page.getByRole('menuitem', { name: 'Move up' }).getAttribute('aria-disabled'), 'true');
      assert.deepEqual(await page.getByRole('menuitem').allTextContents(), ['Move up', 'Move down', 'Remove from Favorites']);
      await page.keyboard.press('Escape');
      await sidebar.getByRole('button', { name: 'Options for Finance' }).click();
      await page.getByRole('menuitem', { name: 'Move up' }).click();
      assert.deepEqual(await rowNames(sidebar), ['Finance', 'Octavia', 'Quarterly numbers']);
      assert.deepEqual((await stored(page)).map((f) => f.id), ['sp_fin', 'ag_oct', 'c_q']);
      // The right-click menu removes.
      await sidebar.locator('[data-slot="favorite-row"]', { hasText: 'Quarterly numbers' }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Unpin' }).click();
      assert.deepEqual(await rowNames(sidebar), ['Finance', 'Octavia']);

      // Following a row leaves the Favorites sidebar for the area's.
      await sidebar.locator('[data-slot="favorite-row"]', { hasText: 'Finance' }).click();
      await waitForPath(page, '/spaces/sp_fin/channels/ch_gen');
      await sidebar.locator('h2', { hasText: 'Spaces' }).waitFor();
      assert.equal(await button.getAttribute('aria-pressed'), 'false');
      await client.close();
    });
  }

  it('agents and spaces areas pin their own kinds above a directory of the rest', async () => {
    const many = Array.from({ length: 15 }, (_, i) => ({ id: `ag_${String(i).padStart(2, '0')}`, displayName: `Agent ${i}` }));
    const client = await favouritesClient({
      agents: many,
      favorites: [
        { kind: 'agent', id: 'ag_01', label: 'Agent 1' }, { kind: 'space', id: 'sp_fin', label: 'Finance' },
        { kind: 'thread', id: 'th_1', spaceId: 'sp_gone', label: 'Launch' }, { kind: 'agent', id: 'ag_02', label: 'old name' },
        { kind: 'thread', id: 'th_bad', label: 'no space' },
      ],
    });
    const page = await client.open('main', '/agents');
    await waitForAccount(page, 'Ada', 'Acme');
    const sidebar = page.locator('[data-slot="area-sidebar"]');
    const pinned = sidebar.getByRole('region', { name: 'Pinned' });
    const directory = sidebar.getByRole('region', { name: 'Directory' });
    await pinned.getByText('Agent 2').waitFor(); // the directory's name wins over the stored label
    assert.deepEqual(await rowNames(pinned), ['Agent 1', 'Agent 2']);
    await directory.locator('[data-slot="directory-row"]').first().waitFor();
    const shown = await directory.locator('[data-slot="directory-row"] span.truncate').allTextContents();
    assert.equal(shown.length, 12);
    assert.ok(!shown.includes('Agent 1') && !shown.includes('Agent 2'));
    await directory.getByRole('link', { name: 'View all agents' }).waitFor();
    // Pinned rows move among agents only: Agent 1 moves down past the space and thread between them.
    await pinned.getByRole('button', { name: 'Options for Agent 1' }).click();
    assert.deepEqual(await page.getByRole('menuitem').allTextContents(), ['Move up', 'Move down', 'Unpin']);
    await page.getByRole('menuitem', { name: 'Move down' }).click();
    assert.deepEqual((await stored(page)).map((f) => f.id), ['ag_02', 'sp_fin', 'th_1', 'ag_01']);
    // A directory star pins; the pinned one leaves the directory.
    await directory.getByRole('button', { name: 'Add Agent 0 to Favorites' }).click();
    await pinned.getByText('Agent 0').waitFor();
    assert.equal(await directory.getByText('Agent 0').count(), 0);
    await sidebar.getByRole('button', { name: 'New agent' }).waitFor();
    if (shots) {
      await page.screenshot({ path: path.join(shots, 'favorites-agents-light.png') });
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.screenshot({ path: path.join(shots, 'favorites-agents-dark.png') });
      await page.emulateMedia({ colorScheme: 'light' });
    }

    await page.locator('[data-slot="rail-item"][data-area="spaces"]').click();
    await waitForPath(page, '/spaces');
    const spacesPinned = sidebar.getByRole('region', { name: 'Pinned' });
    await spacesPinned.locator('[data-slot="favorite-row"][data-kind="thread"]').waitFor();
    assert.deepEqual(await rowNames(spacesPinned), ['Finance', 'Launch']);
    const thread = spacesPinned.locator('[data-slot="favorite-row"][data-kind="thread"]');
    assert.equal(await thread.getAttribute('title'), 'Launch · Space thread');
    assert.equal(await thread.getAttribute('href'), '/spaces/sp_gone/threads/th_1');
    assert.deepEqual(await sidebar.getByRole('region', { name: 'Directory' }).locator('[data-slot="directory-row"] span.truncate').allTextContents(), ['Operations']);
    await sidebar.getByRole('button', { name: 'New space' }).waitFor();
    await client.close();
  });

  it('a directory that fails says so and loads again on Try again; one with nobody says so', async () => {
    const client = await favouritesClient();
    client.state.agentsFail = true;
    const page = await client.open('main', '/agents');
    await waitForAccount(page, 'Ada', 'Acme');
    const directory = page.locator('[data-slot="area-sidebar"]').getByRole('region', { name: 'Directory' });
    await directory.getByText('Couldn’t load these items. Try again.').waitFor({ timeout: 30_000 });
    client.state.agentsFail = false;
    await directory.getByRole('button', { name: 'Try again' }).click();
    await directory.getByText('Octavia').waitFor();
    await client.close();

    const empty = await favouritesClient({ agents: [] });
    const page2 = await empty.open('main', '/agents');
    await waitForAccount(page2, 'Ada', 'Acme');
    await page2.locator('[data-slot="area-sidebar"]').getByRole('region', { name: 'Directory' }).getByText('No agents yet').waitFor();
    await empty.close();
  });

  it('the directory is not read in the chats area until the picker opens', async () => {
    const client = await favouritesClient();
    const page = await client.open('main', '/chat/history');
    await waitForAccount(page, 'Ada', 'Acme');
    await page.locator('[data-slot="rail-favorites"]').click();
    await page.getByText('No favorites yet.').waitFor();
    assert.equal(client.state.agentReads, 0);
    await page.getByRole('button', { name: 'Add favorites' }).click();
    await page.getByRole('button', { name: 'Add Octavia to Favorites' }).waitFor();
    assert.equal(client.state.agentReads, 1);
    await client.close();
  });
});
