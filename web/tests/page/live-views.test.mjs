// Live views and panels on the artifact page, with the real view shell
// built once and served on a routed view origin under its own policy.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { newClient, useBrowser, waitForAccount, until as waitUntil } from './harness.mjs';
import { TRACKER_RESULTS, artifactRecord, seedArtifacts } from '../../../cloud/routes/artifacts.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const here = path.dirname(fileURLToPath(import.meta.url));
const VIEW_ORIGIN = 'http://wendral-artifact.localhost';
const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0 Safari/537.36';
let shellDir;

before(() => {
  shellDir = fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-shell-'));
  execFileSync(process.execPath, [path.join(here, '../../../viewshell/build.mjs')], { env: { ...process.env, WENDRAL_VIEWSHELL_OUT: shellDir }, stdio: 'inherit' });
});
after(() => fs.rmSync(shellDir, { recursive: true, force: true }));

const until = (what, check, ms = 15_000) => waitUntil(what, check, ms);

const BROKEN_VIEW = 'import { useState } from "react";\nfunction App() {\n  const q = useQuery(tools.linear.issues.list.queryOptions({ first: 5 }));\n  return <Card>x</Card>;\n}\n';

async function viewClient(colorScheme = 'light') {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme, userAgent: WINDOWS_UA });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const artifacts = new Map([...seedArtifacts(), { id: 'art_broken', name: 'broken.jsx', title: 'Broken view', contentType: 'text/jsx', content: BROKEN_VIEW }].map((a) => [a.id, a]));
  const docs = [{ scope: 'shared', docKey: 'votes', version: 1, entries: { 'LIN-15': { v: 2, by: 'm_grace', name: 'Grace' } } }];
  client.writes = [];
  client.queries = [];
  client.restores = [];
  client.head = 3;
  const page = artifacts.get('art_pipeline').content;
  client.history = [
    { kind: 'rewrite', by: { id: 'mem_1', name: 'Ada' }, content: page.replace('in thousands of euros', 'in euros') },
    { kind: 'patch', by: { id: 'm_grace', name: 'Grace' }, content: page },
    { kind: 'restore', restoredFrom: 1, by: { id: 'm_grace', name: 'Grace' }, content: page.replace('in thousands of euros', 'in euros') },
  ];
  client.cloud.on(({ method, path: p, body }) => {
    let m = /^\/v2\/artifacts\/([^/?]+)\?content=1$/.exec(p);
    if (method === 'GET' && m) {
      const a = artifacts.get(decodeURIComponent(m[1]));
      return a ? { status: 200, body: { data: artifactRecord(a, true) } } : { status: 404, body: { error: { code: 'NOT_FOUND', message: 'no such artifact' } } };
    }
    if (method === 'GET' && p === '/v2/artifacts/art_pipeline/revisions') {
      return { status: 200, body: { data: { head: client.head, revisions: client.history.map((h, i) => ({ version: i + 1, kind: h.kind, restoredFrom: h.restoredFrom ?? null, by: h.by, createdAt: '2026-12-01T09:00:00Z' })).reverse() } } };
    }
    m = /^\/v2\/artifacts\/art_pipeline\/revisions\/(\d+)\/content\?inline=1$/.exec(p);
    if (method === 'GET' && m) return { status: 200, body: { data: { content: client.history[Number(m[1]) - 1].content } } };
    if (method === 'POST' && p === '/v2/artifacts/art_pipeline/restore') {
      client.restores.push(body);
      // Someone else moved the head once while the panel was open.
      if (client.restores.length === 1) {
        client.head = 4;
        client.history.push({ kind: 'patch', by: { id: 'm_grace', name: 'Grace' }, content: client.history[2].content });
        return { status: 409, body: { error: { code: 'head_moved', message: 'moved', details: { headVersion: 4 } } } };
      }
      return { status: 200, body: { data: { version: client.head + 1 } } };
    }
    m = /^\/v2\/artifacts\/([^/?]+)\/query$/.exec(p);
    if (method === 'POST' && m) {
      client.queries.push(m[1]);
      return { status: 200, body: { ok: true, results: TRACKER_RESULTS } };
    }
    if (method === 'GET' && /^\/v2\/artifacts\/[^/?]+\/snapshot$/.test(p)) return { status: 404, body: { error: { code: 'NOT_FOUND', message: 'none' } } };
    if (method === 'GET' && /^\/v2\/artifacts\/art_tracker\/state\?reviewState=2$/.test(p)) return { status: 200, body: { data: { documents: docs } } };
    m = /^\/v2\/artifacts\/art_tracker\/state\/(\w+)\/(\w+)\?reviewState=2$/.exec(p);
    if (method === 'POST' && m) {
      client.writes.push({ scope: m[1], docKey: m[2], ...body });
      return { status: 200, body: { data: { version: docs[0].version + client.writes.length } } };
    }
    return undefined;
  });
  const shellJs = fs.readFileSync(path.join(shellDir, 'shell.js'));
  const indexHtml = fs.readFileSync(path.join(shellDir, 'index.html'), 'utf8');
  await client.context.route(`${VIEW_ORIGIN}/**`, (route) => {
    const url = new URL(route.request().url());
    const policy = `default-src 'none'; script-src ${VIEW_ORIGIN} 'unsafe-eval'; style-src 'unsafe-inline'; img-src data: blob:; font-src data:; connect-src 'none'; form-action 'none'; base-uri 'none'`;
    if (url.pathname === '/index.html') return route.fulfill({ status: 200, headers: { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': policy }, body: indexHtml });
    if (url.pathname === '/shell.js') return route.fulfill({ status: 200, headers: { 'content-type': 'text/javascript; charset=utf-8', 'content-security-policy': policy }, body: shellJs });
    return route.fulfill({ status: 404, body: '' });
  });
  return client;
}

async function open(client, id) {
  const page = await client.open('main', `/artifact/${id}`);
  await waitForAccount(page, 'Ada', 'Acme');
  return page;
}

describe('live views', () => {
  it('a saved view runs in the shell frame with its reads, votes through its shared state and asks by its intent', async () => {
    const client = await viewClient();
    try {
      const page = await open(client, 'art_tracker');
      await page.evaluate(() => {
        window.__seeds = [];
        window.__selections = [];
        addEventListener('wendral:composer-seed', (e) => window.__seeds.push(e.detail));
        addEventListener('wendral:view-selection', (e) => window.__selections.push(e.detail));
      });
      const handle = await page.locator('iframe[data-slot="view-frame"]').elementHandle({ timeout: 15_000 });
      assert.equal(await handle.getAttribute('sandbox'), 'allow-scripts');
      assert.equal(await handle.getAttribute('referrerpolicy'), 'no-referrer');
      assert.equal(await handle.getAttribute('title'), 'Open issues');
      assert.match(await handle.getAttribute('src'), /^http:\/\/wendral-artifact\.localhost\/index\.html#t=[0-9a-f-]{36}$/);
      const frame = await handle.contentFrame();
      // The read's answer reached the view, and the shared document its counts.
      // The shell compiles the view and its utility classes in the frame: seconds on a busy machine.
      await frame.getByText('Contract renewals slip into January').waitFor({ timeout: 90_000 });
      await frame.getByRole('button', { name: '+2' }).waitFor();
      assert.deepEqual(client.queries, ['art_tracker']);
      await page.getByText('Everyone who can open this sees what you enter here, and your name.').waitFor();
      if (shots) await page.screenshot({ path: path.join(shots, 'live-view-light.png') });

      // A vote is written through the page to the artifact's state.
      await frame.getByRole('button', { name: '+0' }).first().click();
      const write = await until('the state write', () => client.writes[0]);
      assert.deepEqual(write, { scope: 'shared', docKey: 'votes', ops: [{ op: 'set', entryKey: 'LIN-12', value: 1 }], ifVersion: 1 });
      await page.locator('[data-slot="view-save-status"]').getByText('Saved.').waitFor();

      // The intent seeds the composer with the declared words; a second ask at once is over budget.
      // Both clicks go in one task of the frame: two pointer clicks could land more than the
      // budget's spacing apart on a busy machine.
      await frame.getByRole('button', { name: 'Summarise' }).evaluate((b) => { b.click(); b.click(); });
      await until('the seed', () => page.evaluate(() => window.__seeds.length >= 1));
      await new Promise((r) => setTimeout(r, 300));
      assert.deepEqual(await page.evaluate(() => window.__seeds), ['Summarise the open issues for the weekly review.']);
    } finally {
      await client.close();
    }
  });

  it('a source the guard refuses never reaches a frame and offers "Fix this"', async () => {
    const client = await viewClient('dark');
    try {
      const page = await open(client, 'art_broken');
      const card = page.locator('[data-slot="view-guard-refused"]');
      await card.getByText(/^Do not import anything in a view\./).waitFor();
      assert.equal(await page.locator('iframe[data-slot="view-frame"]').count(), 0);
      assert.deepEqual(client.queries, []);
      await page.evaluate(() => {
        window.__seeds = [];
        addEventListener('wendral:composer-seed', (e) => window.__seeds.push(e.detail));
      });
      await card.getByRole('button', { name: 'Fix this' }).click();
      const [seed] = await page.evaluate(() => window.__seeds);
      assert.match(seed, /^The live view above failed to run \(view_guard_failed\)\. Please fix the view and re-emit the artifact\.\n\nDo not import anything/);
      if (shots) await page.screenshot({ path: path.join(shots, 'live-view-refused-dark.png') });
    } finally {
      await client.close();
    }
  });

  it('a panel draws its stat and list from its live read', async () => {
    for (const scheme of ['light', 'dark']) {
      const client = await viewClient(scheme);
      try {
        const page = await open(client, 'art_panel');
        const panel = page.locator('[data-slot="panel"]');
        await panel.getByText('Masking review for the Ankara office').waitFor();
        assert.equal(await panel.locator('[data-slot="panel-stat"]').innerText(), 'Open\n\n3issues');
        assert.equal(await panel.locator('[data-slot="panel-list"] li').count(), 3);
        assert.deepEqual(client.queries, ['art_panel']);
        if (shots) await page.screenshot({ path: path.join(shots, `panel-${scheme}.png`) });
      } finally {
        await client.close();
      }
    }
  });

  it('versions list who made each, compare two as a unified diff and restore an earlier one, saying when the head moved', async () => {
    const client = await viewClient();
    try {
      const page = await client.open('main', '/artifact/art_pipeline?versions=1');
      await waitForAccount(page, 'Ada', 'Acme');
      const panel = page.locator('[data-slot="artifact-versions"]');
      const rows = panel.locator('[data-slot="artifact-version"]');
      await rows.nth(2).waitFor();
      const lines = (await rows.allInnerTexts()).map((t) => t.replace(/ · .*$/s, '').replace(/\n+/g, ' | '));
      assert.deepEqual(lines, [
        'v3 | Current | Restored from v1 by Grace',
        'v2 | Earlier revision | Patched by Grace',
        'v1 | Earlier revision | Rewritten by you',
      ]);
      await rows.nth(2).getByRole('checkbox').click();
      await rows.nth(1).getByRole('checkbox').click();
      const diff = panel.locator('[data-slot="artifact-diff"]');
      await diff.waitFor();
      const text = await diff.innerText();
      assert.match(text, /^@@ -\d+,\d+ \+\d+,\d+ @@/);
      assert.match(text, /\n- {2}<p>Open opportunities by stage, in euros\.<\/p>\n\+ {2}<p>Open opportunities by stage, in thousands of euros\.<\/p>/);
      if (shots) await page.screenshot({ path: path.join(shots, 'artifact-versions-light.png') });

      await rows.nth(1).getByRole('button', { name: 'Restore this version' }).click();
      await page.getByRole('alertdialog').getByText('This creates v4 with the content of v2. v3 stays in the history.').waitFor();
      await page.getByRole('alertdialog').getByRole('button', { name: 'Restore this version' }).click();
      await panel.getByText('The artifact changed while this panel was open. It is now at v4.').waitFor();
      assert.deepEqual(client.restores, [{ version: 2, expectedHeadVersion: 3 }]);
      await rows.nth(3).waitFor();
      await rows.nth(2).getByRole('button', { name: 'Restore this version' }).click();
      await page.getByRole('alertdialog').getByRole('button', { name: 'Restore this version' }).click();
      await page.getByText('Restored v2 as v5.').waitFor();
      assert.deepEqual(client.restores[1], { version: 2, expectedHeadVersion: 4 });
    } finally {
      await client.close();
    }
  });
});
