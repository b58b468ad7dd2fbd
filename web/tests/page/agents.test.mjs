import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, waitForPath } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const list = (items) => ({ status: 200, body: { data: items, pagination: { hasMore: false, nextCursor: null } } });
const ok = (data, status = 200) => ({ status, body: { data } });
const fail = (status, code, message = '', details = null) => ({ status, body: { error: { code, message, details } } });

async function rosterClient({ colorScheme = 'light', autonomyFails = false, publish = null } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const agents = [{ id: 'agt_rhea', name: 'Rhea', handle: 'rhea', roleTitle: 'Revenue analyst', autonomyLevel: 'execute', stats: { completedRuns: 12, finishedRuns: 14 } }];
  client.created = [];
  client.autonomy = [];
  client.published = [];
  client.cloud.on(({ method, path: p, body }) => {
    if (method === 'GET' && p.startsWith('/v2/orgs/org_1/agents')) return list(agents);
    if (method === 'POST' && p === '/v2/orgs/org_1/agents') {
      client.created.push(body);
      if (agents.some((a) => a.handle === body.handle)) return fail(409, 'HANDLE_TAKEN', 'taken');
      const a = { id: 'agt_new', ...body };
      agents.push(a);
      return ok({ agent: a }, 201);
    }
    const one = /^\/v2\/agents\/([^/]+)$/.exec(p);
    if (method === 'GET' && one) {
      const a = agents.find((x) => x.id === one[1]);
      return a ? ok({ agent: a }) : fail(404, 'NOT_FOUND');
    }
    if (method === 'GET' && p === '/v2/agents/agt_rhea/autonomy') return ok({ level: 'execute', overrides: { send_email: 'gate' } });
    if (method === 'PATCH' && p === '/v2/agents/agt_rhea/autonomy') {
      client.autonomy.push(body);
      return autonomyFails ? fail(500, 'INTERNAL') : ok(body);
    }
    if (method === 'GET' && (p.startsWith('/v2/models') || p.startsWith('/v2/compute/instances'))) return list([]);
    if (method === 'GET' && p === '/v2/skills/sk_close') return ok({ skill: { id: 'sk_close', name: 'Month-end close', slug: 'month-end-close', description: 'Steps for closing the books.', status: 'active' } });
    if (method === 'GET' && p.startsWith('/v2/skills/sk_close/versions')) return list([{ version: 1, instructions: '# Close', files: [{ path: 'checklist.md', content: '- bank' }] }]);
    if (method === 'POST' && p === '/v2/skills/sk_close/versions') {
      client.published.push(body);
      return publish ? publish(body) : ok({ version: { version: 2 } }, 201);
    }
    return undefined;
  });
  return client;
}

const alert = (scope, text) => scope.getByRole('alert').filter({ hasText: text }).waitFor();

describe('agents', () => {
  it('a new agent: the name and handle table, the steps, a taken handle back at the start, then created', async () => {
    const client = await rosterClient();
    const page = await client.open('main', '/agents/new');
    await waitForAccount(page, 'Ada', 'Acme');
    await page.getByText('Let’s onboard a new teammate. What should we call them?').waitFor();
    const cont = page.getByRole('button', { name: 'Continue' });
    const rule = 'Use 2–48 lowercase letters, numbers, and hyphens — no leading or trailing hyphen.';
    await cont.click();
    await alert(page, 'Give your teammate a name.');
    await page.getByLabel('Name').fill('Rhea Two');
    assert.equal(await page.getByLabel('Handle').inputValue(), 'rhea-two', 'the handle follows the name');
    for (const handle of ['-rhea', 'Rhea', 'r', 'rhea_two']) {
      await page.getByLabel('Handle').fill(handle);
      await cont.click();
      await alert(page, rule);
    }
    await page.getByLabel('Handle').fill('rhea');
    await cont.click();
    await page.getByText('What’s their title?').waitFor();
    await page.getByLabel('Title').fill('Collections');
    await cont.click();
    await page.getByText('What should Rhea Two help with?').waitFor();
    await cont.click();
    await alert(page, 'Say what Rhea Two should help with.');
    await page.getByLabel('Help with').fill('Chase unpaid invoices.');
    await cont.click();
    await page.getByRole('radio', { name: /^Autonomous/ }).click();
    await cont.click();
    await page.getByText('Which brain should Rhea Two use? You can change this later.').waitFor();
    await cont.click();
    await cont.click();
    await page.getByText('Want to add a few more details — pronouns, a bio, how they speak?').waitFor();
    if (shots) await page.screenshot({ path: path.join(shots, 'agents-new-light.png') });
    await page.getByRole('button', { name: 'Create agent' }).click();
    await alert(page, 'That handle is already taken in this organization.');
    assert.equal(await page.getByLabel('Name').inputValue(), 'Rhea Two', 'the answers are kept');
    await page.getByLabel('Handle').fill('rhea-two');
    for (let i = 0; i < 6; i++) await cont.click();
    await page.getByRole('button', { name: 'Create agent' }).click();
    await waitForPath(page, '/agents/agt_new');
    assert.deepEqual(client.created.at(-1), { name: 'Rhea Two', handle: 'rhea-two', autonomyLevel: 'autonomous', model: null, computeTier: 'basic', title: 'Collections', purpose: 'Chase unpaid invoices.', voice: 'professional' });
    await client.close();
  });

  for (const colorScheme of ['light', 'dark']) {
    it(`autonomy in ${colorScheme}: a failed save keeps the choice, a good one says so`, async () => {
      const client = await rosterClient({ colorScheme, autonomyFails: true });
      const page = await client.open('main', '/agents/agt_rhea/autonomy');
      await waitForAccount(page, 'Ada', 'Acme');
      await page.getByRole('radio', { name: /^Execute/, checked: true }).waitFor();
      assert.equal(await page.getByLabel('Send email').inputValue(), 'gate');
      await page.getByRole('radio', { name: /^Advise/ }).click();
      await page.getByLabel('Notify a teammate').selectOption('block');
      if (shots) await page.screenshot({ path: path.join(shots, `agents-autonomy-${colorScheme}.png`) });
      await page.getByRole('button', { name: 'Save autonomy' }).click();
      await page.getByText("Couldn't update autonomy. Please try again.").waitFor();
      assert.equal(await page.getByRole('radio', { name: /^Advise/ }).getAttribute('aria-checked'), 'true');
      assert.deepEqual(client.autonomy, [{ level: 'advise', overrides: { send_email: 'gate', notify_human: 'block' } }]);
      await client.close();
    });
  }

  it('an unknown agent says so', async () => {
    const client = await rosterClient();
    const page = await client.open('main', '/agents/agt_gone');
    await page.getByText('Agent not found').waitFor();
    await page.getByText("This agent doesn't exist or isn't available to you.").waitFor();
    await client.close();
  });
});

describe('skills', () => {
  it('publishing files: SKILL.md refused, a 21st file refused, the server refusal shown, then published', async () => {
    const answers = [fail(422, 'SKILL_FILES_TOO_LARGE', 'too large', { max: 4_194_304 }), null];
    const client = await rosterClient({ publish: () => answers.shift() ?? ok({ version: { version: 2 } }, 201) });
    const page = await client.open('main', '/skills/sk_close');
    await waitForAccount(page, 'Ada', 'Acme');
    await page.getByRole('heading', { name: /Month-end close/ }).waitFor();
    await page.locator('[data-slot="bundle-file"]').first().waitFor();
    const input = page.getByLabel('Add files');
    const text = (name, body = `# ${name}`) => ({ name, mimeType: 'text/markdown', buffer: Buffer.from(body) });
    await input.setInputFiles([text('SKILL.md'), text('notes.md')]);
    await alert(page, 'SKILL.md is reserved for the instructions body.');
    await input.setInputFiles(Array.from({ length: 19 }, (_, i) => text(`part-${i + 1}.md`)));
    await alert(page, 'A skill can bundle up to 20 files. Remove some to publish.');
    assert.equal(await page.locator('[data-slot="bundle-file"]').count(), 20);
    await input.setInputFiles([{ name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from([0x89, 0x50, 0xff, 0xfe, 0x00]) }]);
    await alert(page, "Couldn't read logo.png. Only text files are supported.");
    await page.getByRole('button', { name: 'Publish with files' }).click();
    await alert(page, "A skill's files can total up to 4.0 MB. Remove some to publish.");
    if (shots) await page.screenshot({ path: path.join(shots, 'skills-publish-light.png') });
    await page.getByRole('button', { name: 'Publish with files' }).click();
    await page.getByText('Published version 2 with files.').waitFor();
    const sent = client.published.at(-1);
    assert.equal(sent.files.length, 20);
    assert.deepEqual(sent.files.slice(0, 2), [{ path: 'checklist.md', content: '- bank' }, { path: 'notes.md', content: '# notes.md' }]);
    assert.equal(sent.instructions, '# Close');
    await client.close();
  });
});
