import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const ok = (data, status = 200) => ({ status, body: { data } });
const fail = (status, code, message = '') => ({ status, body: { error: { code, message } } });

const summary = (id, over = {}) => ({
  file: { id, name: `${id}-dashboard.html`, title: '', version: 3, createdAt: '2026-12-01T09:00:00Z', visibility: 'private', originRef: 'view_1', ...over.file },
  container: { type: 'conversation', conversationId: 'conv_1', ...over.container },
  authorHumanId: over.author ?? 'mem_1', grantedVia: over.grantedVia ?? 'owner',
});

async function artifactsClient({ colorScheme = 'light', author = 'mem_1', schedule = null, onSchedule, resets = [] } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  client.lists = [];
  client.phrases = [];
  client.deleted = [];
  const artifacts = [summary('sales', { author }), summary('notes', { file: { originRef: null, title: 'Team notes', version: 1 }, container: { type: 'space', spaceName: 'Finance' } })];
  client.cloud.on(({ method, path: p, body }) => {
    const u = new URL(p, 'http://x');
    if (method === 'GET' && u.pathname === '/v2/artifacts') {
      client.lists.push(Object.fromEntries(u.searchParams));
      const q = u.searchParams.get('q');
      return ok({ artifacts: q ? artifacts.filter((a) => a.file.name.includes(q)) : artifacts, hasMore: false, nextCursor: null });
    }
    if (method === 'GET' && u.pathname === '/v2/artifacts/sales') {
      return ok({ authorHumanId: author, refreshSchedule: schedule, state: { shared: { documents: 2, entries: 5, contributors: ['mem_1', 'mem_2'] }, personal: { viewers: 1 } } });
    }
    if (method === 'GET' && u.pathname === '/v2/artifacts/notes') return ok({ state: null });
    if (method === 'PUT' && u.pathname === '/v2/artifacts/sales/refresh-schedule') { client.phrases.push(body.scheduleNl); return ok(onSchedule(body.scheduleNl)); }
    if (method === 'GET' && u.pathname === '/v2/artifacts/sales/state') {
      return ok({ documents: [
        { scope: 'shared', docKey: 'votes', version: 2, entries: { a: { v: 1, by: 'mem_2', at: '2026-12-01T10:00:00Z' } } },
        { scope: 'each', docKey: 'answers', version: 1, entries: { mem_1: { v: 'yes', by: 'mem_1', at: '2026-12-01T10:00:00Z' } } },
        { scope: 'personal', docKey: 'mine', version: 1, entries: { x: { v: 1, by: 'mem_1', at: '2026-12-01T10:00:00Z' } } },
      ] });
    }
    const del = /^\/v2\/artifacts\/sales\/state\/([^/]+)\/([^/]+)$/.exec(u.pathname);
    if (method === 'DELETE' && del) {
      client.deleted.push(`${del[1]}/${del[2]}`);
      return resets.shift() ?? { status: 204, body: '', text: true };
    }
    return undefined;
  });
  return client;
}

describe('artifacts', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`cards in ${colorScheme}: titles, scope chips, state summary; tabs send their parameters`, async () => {
      const client = await artifactsClient({ colorScheme, onSchedule: () => ({ armed: true }) });
      const page = await client.open('main', '/artifacts');
      await waitForAccount(page, 'Ada', 'Acme');
      const cards = page.locator('[data-slot="artifact-card"]');
      await cards.nth(1).waitFor();
      await page.locator('[data-slot="state-summary"]').waitFor();
      assert.match(await cards.nth(0).innerText(), /Sales Dashboard[\s\S]*Live view · Updated .* · v3[\s\S]*Private[\s\S]*5 shared items · 2 people · Private notes from 1 person/);
      assert.match(await cards.nth(1).innerText(), /Team notes[\s\S]*Space · Finance/);
      if (shots) await page.screenshot({ path: path.join(shots, `artifacts-${colorScheme}.png`) });
      await page.getByRole('tab', { name: 'Only me' }).click();
      await page.getByRole('tab', { name: 'Shared' }).click();
      for (let i = 0; i < 40 && client.lists.length < 3; i++) await page.waitForTimeout(25);
      assert.deepEqual(client.lists.slice(0, 3).map((l) => { const { limit, ...rest } = l; assert.equal(limit, '24'); return rest; }),
        [{}, { scope: 'private', visibility: 'private' }, { visibility: 'org' }]);
      await client.close();
    });
  }

  it('a phrase the server cannot arm shows its question and keeps the field open; typing clears it', async () => {
    const answers = [{ armed: false, clarifyingQuestion: 'Which time of day?' }, { armed: true }];
    const client = await artifactsClient({ onSchedule: () => answers.shift() });
    const page = await client.open('main', '/artifacts');
    const editor = page.locator('[data-slot="schedule-editor"]');
    await editor.getByText('Not on a schedule').waitFor();
    await editor.getByRole('button', { name: 'Edit' }).click();
    const field = editor.getByLabel('Schedule');
    assert.equal(await field.getAttribute('placeholder'), 'When should this refresh? For example “every morning at 8”');
    await field.fill('every morning');
    await editor.getByRole('button', { name: 'Save' }).click();
    await editor.getByText('Which time of day?').waitFor();
    assert.equal(await field.isVisible(), true);
    await field.press('End');
    await field.pressSequentially(' at 8');
    await editor.locator('[data-slot="clarifying-question"]').waitFor({ state: 'detached' });
    await editor.getByRole('button', { name: 'Save' }).click();
    await field.waitFor({ state: 'detached' });
    assert.deepEqual(client.phrases, ['every morning', 'every morning at 8']);
    await client.close();
  });

  it('reset: the author resets shared and each-scope documents at once, one of two refused; others never see Reset', async () => {
    const client = await artifactsClient({ resets: [fail(403, 'FORBIDDEN')] , onSchedule: () => ({ armed: true }) });
    const page = await client.open('main', '/artifacts');
    const card = page.locator('[data-slot="artifact-card"]').first();
    await card.getByRole('button', { name: 'Reset' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Reset 5 shared items from 2 people?' });
    await dialog.getByRole('button', { name: 'Reset' }).click();
    await card.getByText('Reset 1 of 2 shared documents. The rest could not be reset — try again.').waitFor();
    assert.deepEqual(client.deleted.sort(), ['each/answers', 'shared/votes']);
    await client.close();

    const other = await artifactsClient({ author: 'mem_someone', onSchedule: () => ({ armed: true }) });
    const p2 = await other.open('main', '/artifacts');
    await p2.locator('[data-slot="state-summary"]').waitFor();
    assert.equal(await p2.locator('[data-slot="artifact-card"]').first().getByRole('button', { name: 'Reset' }).count(), 0);
    await other.close();
  });
});
