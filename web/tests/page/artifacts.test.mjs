import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, until } from './harness.mjs';
import { artifactRecord, seedArtifacts } from '../../../cloud/routes/artifacts.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
// The view origin a web view names on Windows is an http origin, which the
// browser context can route; the page picks it by the user agent.
const VIEW_ORIGIN = 'http://wendral-artifact.localhost';
const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0 Safari/537.36';

/** A signed-in client whose core keeps registered views and serves them on the view origin. */
async function artifactClient(colorScheme = 'light') {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme, userAgent: WINDOWS_UA });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const artifacts = new Map(seedArtifacts().map((a) => [a.id, a]));
  client.artifacts = artifacts;
  client.cloud.on(({ method, path: p }) => {
    const m = /^\/v2\/artifacts\/([^/?]+)\?content=1$/.exec(p);
    if (method === 'GET' && m) {
      const a = artifacts.get(decodeURIComponent(m[1]));
      return a ? { status: 200, body: { data: artifactRecord(a, true) } } : { status: 404, body: { error: { code: 'NOT_FOUND', message: 'no such artifact' } } };
    }
    return undefined;
  });
  const views = new Map();
  client.views = views;
  client.released = [];
  client.pdfs = [];
  client.shell.overrides.set('artifact_strip_hint_links', ({ html }) => html.replace(/<link[^>]*rel="?preconnect"?[^>]*>/gi, ''));
  client.shell.overrides.set('artifact_view_register', ({ id, html }) => {
    if (!/^[0-9a-f]{32}$/.test(id)) throw 'invalid view id';
    views.set(id, html);
    return null;
  });
  client.shell.overrides.set('artifact_view_release', ({ id }) => {
    client.released.push(id);
    views.delete(id);
    return null;
  });
  client.shell.overrides.set('artifact_save_pdf', (args) => {
    client.pdfs.push(args);
    return true;
  });
  await client.context.route(`${VIEW_ORIGIN}/**`, (route) => {
    const id = new URL(route.request().url()).pathname.replace(/^\/artifact\//, '');
    const html = views.get(id);
    if (html === undefined) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({
      status: 200,
      headers: { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:" },
      body: html,
    });
  });
  return client;
}

async function openArtifact(client, id) {
  const page = await client.open('main', `/artifact/${id}`);
  await waitForAccount(page, 'Ada', 'Acme');
  return page;
}

async function frameOf(page) {
  const handle = await page.locator('iframe[data-slot="artifact-frame"]').elementHandle({ timeout: 10_000 });
  const frame = await handle.contentFrame();
  await frame.waitForLoadState('load');
  return { handle, frame };
}

describe('artifact page', () => {
  it('an HTML artifact runs in a sandboxed frame of the view origin, cut off from the page, and is released when left', async () => {
    const client = await artifactClient();
    try {
      const page = await openArtifact(client, 'art_pipeline');
      await page.getByRole('heading', { name: 'Quarterly pipeline' }).first().waitFor();
      const { handle, frame } = await frameOf(page);
      assert.equal(await handle.getAttribute('sandbox'), 'allow-scripts');
      assert.equal(await handle.getAttribute('referrerpolicy'), 'no-referrer');
      assert.equal(await handle.getAttribute('title'), 'Quarterly pipeline preview');
      const src = await handle.getAttribute('src');
      const id = /^http:\/\/wendral-artifact\.localhost\/artifact\/([0-9a-f]{32})$/.exec(src)?.[1];
      assert.ok(id, `frame source ${src}`);
      // The artifact's own script ran inside the frame.
      await frame.locator('.bar').nth(3).waitFor();
      assert.equal(await frame.locator('.bar').count(), 4);
      if (shots) await page.screenshot({ path: path.join(shots, 'artifact-html-light.png') });
      // The document carries its policy and the connection neuter before the content.
      const html = client.views.get(id);
      assert.match(html, /^<!DOCTYPE html><html><head><meta http-equiv="Content-Security-Policy" content="default-src &#39;none&#39;|^<!DOCTYPE html><html><head><meta http-equiv="Content-Security-Policy" content="default-src 'none'/);
      assert.ok(html.indexOf('RTCPeerConnection') < html.indexOf('Quarterly pipeline'));
      // No same-origin: the frame reaches neither the page's document nor its storage, nor peer connections.
      const reach = await frame.evaluate(() => {
        const out = {};
        try { out.parentDoc = String(window.parent.document.title); } catch { out.parentDoc = 'blocked'; }
        try { out.storage = String(window.localStorage.length); } catch { out.storage = 'blocked'; }
        out.origin = window.origin;
        out.rtc = typeof window.RTCPeerConnection;
        return out;
      });
      assert.deepEqual(reach, { parentDoc: 'blocked', storage: 'blocked', origin: 'null', rtc: 'undefined' });
      // Leaving the page releases the registration exactly once.
      await page.evaluate(() => { history.pushState({}, '', '/artifact/art_notes'); dispatchEvent(new PopStateEvent('popstate')); });
      await until('the release', () => client.released.length > 0);
      await new Promise((r) => setTimeout(r, 200));
      assert.deepEqual(client.released, [id]);
    } finally {
      await client.close();
    }
  });

  it('Save as PDF hands the print document, the slug name and the locale\'s paper to the core', async () => {
    const client = await artifactClient();
    try {
      const page = await openArtifact(client, 'art_pipeline');
      await frameOf(page);
      await page.locator('[data-slot="artifact-toolbar"]').getByRole('button', { name: 'Save' }).click();
      await page.getByRole('menuitem', { name: 'Save as PDF' }).click();
      await until('the PDF save', () => client.pdfs.length === 1);
      const [pdf] = client.pdfs;
      assert.equal(pdf.suggestedName, 'quarterly-pipeline.pdf');
      assert.equal(pdf.title, 'Quarterly pipeline');
      assert.deepEqual(pdf.page, { widthPt: 612, heightPt: 792 }); // the browser's en-US locale prints on Letter
      assert.match(pdf.html, /print-color-adjust:exact/);
      assert.match(pdf.html, /window\.requestAnimationFrame=function/);
      assert.match(pdf.html, /id="bars"/);
      await page.getByText('PDF saved').waitFor();
    } finally {
      await client.close();
    }
  });

  for (const scheme of ['light', 'dark']) {
    it(`a report, a document, a graphic and code draw in the page (${scheme})`, async () => {
      const client = await artifactClient(scheme);
      try {
        const page = await openArtifact(client, 'art_q4');
        const report = page.locator('[data-slot="report"]');
        await report.getByRole('heading', { name: 'Q4 revenue review' }).waitFor();
        assert.equal(await report.locator('[data-slot="report-hero"]').innerText().then((t) => t.includes('€2,827,700')), true);
        const rows = report.locator('[data-slot="report-table"] tbody tr');
        assert.equal(await rows.count(), 3);
        assert.match(await rows.nth(2).innerText(), /South\s+€611,200\s+−4\.2%\s+behind/);
        assert.match(await report.locator('[data-slot="report-callout"]').innerText(), /South is behind plan/);
        // The chart block drew its bars on its canvas.
        const chart = report.locator('[data-slot="report-chart"] canvas');
        await chart.waitFor();
        await until('the chart drawn', () => chart.evaluate((c) => {
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let inked = 0;
          for (let i = 3; i < d.length; i += 4) if (d[i] > 0) inked++;
          return inked > 2_000;
        }));
        assert.equal(await page.title(), 'Q4 revenue review · Wendral');
        if (shots) await page.screenshot({ path: path.join(shots, `artifact-report-${scheme}.png`) });

        await page.evaluate(() => { history.pushState({}, '', '/artifact/art_notes'); dispatchEvent(new PopStateEvent('popstate')); });
        await page.locator('[data-slot="artifact-document"] h1', { hasText: 'Onboarding notes' }).waitFor();
        assert.equal(await page.locator('[data-slot="artifact-document"] table tbody tr').count(), 2);
        if (shots) await page.screenshot({ path: path.join(shots, `artifact-markdown-${scheme}.png`) });

        await page.evaluate(() => { history.pushState({}, '', '/artifact/art_script'); dispatchEvent(new PopStateEvent('popstate')); });
        await page.locator('[data-slot="artifact-code"][data-language="py"]').waitFor();
        assert.match(await page.locator('[data-slot="artifact-code"]').innerText(), /pathlib\.Path\("reports"\)/);

        // A diagram is drawn from its source, which stays one press away; one that does not parse shows its source.
        client.artifacts.set('art_flow', { id: 'art_flow', name: 'release-flow.mmd', title: 'Release flow', contentType: 'text/plain', content: 'flowchart LR\n  A[Draft] --> B{Review}\n  B -->|approved| C[Release]\n  B -->|changes| A\n' });
        client.artifacts.set('art_flow_bad', { id: 'art_flow_bad', name: 'broken.mmd', title: 'Broken flow', contentType: 'text/plain', content: 'flowchart LR\n  A[Draft --> \n' });
        await page.evaluate(() => { history.pushState({}, '', '/artifact/art_flow'); dispatchEvent(new PopStateEvent('popstate')); });
        const diagram = page.locator('[data-slot="diagram-svg"] svg');
        await diagram.waitFor({ timeout: 30_000 });
        assert.deepEqual((await diagram.locator('.node').evaluateAll((ns) => ns.map((n) => n.textContent.trim()))).sort(), ['Draft', 'Release', 'Review']);
        assert.equal(await diagram.locator('script, foreignObject script').count(), 0);
        if (shots) await page.screenshot({ path: path.join(shots, `artifact-diagram-${scheme}.png`) });
        await page.getByRole('button', { name: 'Show source' }).click();
        assert.match(await page.locator('[data-slot="diagram-source"]').innerText(), /B -->\|approved\| C\[Release\]/);
        await page.evaluate(() => { history.pushState({}, '', '/artifact/art_flow_bad'); dispatchEvent(new PopStateEvent('popstate')); });
        await page.locator('[data-slot="artifact-diagram"][data-state="failed"]').waitFor({ timeout: 30_000 });
        await page.getByText('This diagram couldn’t be drawn. Its source is shown below.').waitFor();
        assert.match(await page.locator('[data-slot="diagram-source"]').innerText(), /A\[Draft -->/);

        // A review lists each document against its questions, by group, with its answers as they read.
        const contracts = {
          v: 2, title: 'Contract review', data: { contracts: {
            files: ['att_a', 'att_b', 'att_c'], fileNames: ['acme-msa.pdf', 'lease-izmir.docx', 'lease-ankara.docx'],
            rows: [{ _key: 'msa', _files: [0] }, { _key: 'izmir', _files: [1], _group: 'Leases' }, { _key: 'ankara', _files: [2], _group: 'Leases' }],
            cells: { 'msa.party': 'Acme Ltd', 'msa.renews': true, 'msa.risk': 'low', 'izmir.party': 'Şule Öztürk', 'izmir.renews': false, 'izmir.ends': '2027-06', 'izmir.risk': 'high' },
          } },
          blocks: [{ type: 'review', title: 'Contracts', data: 'contracts', state: 'contracts_review', run: { at: '2026-12-01T09:00:00Z' }, instructions: 'Read each contract for its party, renewal and risk.',
            columns: [{ key: 'party', label: 'Counterparty', type: 'text' }, { key: 'renews', label: 'Auto-renews', type: 'yes_no' }, { key: 'ends', label: 'Ends', type: 'date' }, { key: 'risk', label: 'Risk', type: 'tag', options: ['low', 'high'] }] }],
        };
        client.artifacts.set('art_contracts', { id: 'art_contracts', name: 'contract-review.json', title: 'Contract review', contentType: 'application/vnd.wendral.report+json', content: JSON.stringify(contracts) });
        await page.evaluate(() => { history.pushState({}, '', '/artifact/art_contracts'); dispatchEvent(new PopStateEvent('popstate')); });
        const reviewed = page.locator('[data-slot="report-review"]');
        await reviewed.waitFor();
        assert.deepEqual(await reviewed.locator('tbody th[scope="row"]').allInnerTexts(), ['acme-msa.pdf', 'lease-izmir.docx', 'lease-ankara.docx']);
        assert.deepEqual(await reviewed.locator('tr[data-row="izmir"] td').allInnerTexts(), ['Şule Öztürk', 'No', '2027-06', 'high']);
        assert.deepEqual(await reviewed.locator('tr[data-row="ankara"] td').allInnerTexts(), ['—', '—', '—', '—']);
        assert.equal(await reviewed.locator('th[scope="rowgroup"]').innerText(), 'LEASES');
        if (shots) await page.screenshot({ path: path.join(shots, `artifact-review-${scheme}.png`) });

        if (scheme === 'light') {
          // People fill manual columns into the review's state document; a chunked review opens its parts from their own artifacts.
          const writes = [];
          const resolves = [];
          client.cloud.on(({ method, path: p, body }) => {
            if (method === 'GET' && p === '/v2/artifacts/art_due/state?reviewState=2') {
              return { status: 200, body: { data: { documents: [{ scope: 'shared', docKey: 'due_review', version: 4, entries: { 'msa.notes': { v: 'Signed in 2024', by: 'mem_9', name: 'Can' } } }] } } };
            }
            if (method === 'POST' && p === '/v2/artifacts/art_due/state/shared/due_review?reviewState=2') {
              writes.push(body);
              return { status: 200, body: { data: { version: 5 } } };
            }
            const r = /^\/v2\/artifacts\/resolve\?spaceId=&originRef=([a-z0-9_]+)$/.exec(p);
            if (method === 'GET' && r) {
              resolves.push(r[1]);
              // The first part is not there at the first ask.
              if (r[1] === 'due_part_1' && resolves.filter((x) => x === r[1]).length === 1) return { status: 404, body: { error: { code: 'NOT_FOUND', message: 'none yet' } } };
              return { status: 200, body: { data: { id: r[1] === 'due_part_1' ? 'art_due_p1' : 'art_due_p2' } } };
            }
            return undefined;
          });
          const columns = [{ key: 'party', label: 'Counterparty', type: 'text' }, { key: 'notes', label: 'Notes', type: 'manual', prompt: 'What did legal say?' }];
          const due = {
            v: 2, title: 'Due diligence', data: {
              contracts: { files: ['att_a', 'att_b'], fileNames: ['acme-msa.pdf', 'lease-izmir.docx'], rows: [{ _key: 'msa', _files: [0] }, { _key: 'izmir', _files: [1] }], cells: { 'msa.party': 'Acme Ltd', 'izmir.party': 'Şule Öztürk' } },
              archive: { files: ['att_c', 'att_d', 'att_e'], fileNames: ['old-1.pdf', 'old-2.pdf', 'old-3.pdf'], chunks: [{ ref: 'due_part_1', from: 'o1', to: 'o2' }, { ref: 'due_part_2', from: 'o3', to: 'o3' }] },
            },
            blocks: [
              { type: 'review', title: 'Contracts', data: 'contracts', state: 'due_review', run: { at: '2026-12-01T09:00:00Z' }, columns },
              { type: 'review', title: 'Archive', data: 'archive', state: 'archive_review', run: { at: '2026-12-01T09:00:00Z' }, columns: [columns[0]] },
            ],
          };
          client.artifacts.set('art_due', { id: 'art_due', name: 'due-diligence.json', title: 'Due diligence', contentType: 'application/vnd.wendral.report+json', content: JSON.stringify(due) });
          client.artifacts.set('art_due_p1', { id: 'art_due_p1', name: 'due-part-1.json', title: 'Archive 1', contentType: 'application/vnd.wendral.report+json',
            content: JSON.stringify({ v: 2, chunk: { rows: [{ _key: 'o1', _files: [0] }, { _key: 'o2', _files: [2] }], cells: { 'o1.party': 'Eski Ltd', 'o2.party': null } } }) });
          client.artifacts.set('art_due_p2', { id: 'art_due_p2', name: 'due-part-2.json', title: 'Archive 2', contentType: 'application/vnd.wendral.report+json',
            content: JSON.stringify({ v: 2, chunk: { rows: [{ _key: 'o9' }] } }) });
          await page.evaluate(() => { history.pushState({}, '', '/artifact/art_due'); dispatchEvent(new PopStateEvent('popstate')); });
          const [contractsReview, archive] = [page.locator('[data-slot="report-review"]').first(), page.locator('[data-slot="report-review"][data-chunked="true"]')];
          const mine = contractsReview.getByRole('textbox', { name: 'Notes for lease-izmir.docx' });
          await until('the state document', async () => (await contractsReview.getByRole('textbox', { name: 'Notes for acme-msa.pdf' }).inputValue().catch(() => '')) === 'Signed in 2024');
          await mine.fill('  Kira artışı TÜFE ile  ');
          await mine.press('Enter');
          await contractsReview.locator('[data-slot="review-save-status"]', { hasText: 'Saved.' }).waitFor();
          assert.deepEqual(writes, [{ ops: [{ op: 'set', entryKey: 'izmir.notes', value: 'Kira artışı TÜFE ile' }], ifVersion: 4 }]);
          // Leaving the cell unchanged writes nothing more.
          await mine.press('Tab');
          assert.equal(writes.length, 1);

          await archive.getByRole('button', { name: 'Open part 1' }).click();
          await archive.locator('tr[data-row="o2"]').waitFor();
          assert.deepEqual(await archive.locator('tbody th[scope="row"]').allInnerTexts(), ['old-1.pdf', 'old-3.pdf']);
          assert.deepEqual(await archive.locator('tr[data-row="o1"] td').allInnerTexts(), ['Eski Ltd']);
          assert.deepEqual(resolves, ['due_part_1', 'due_part_1']);
          if (shots) await page.screenshot({ path: path.join(shots, 'artifact-review-manual.png') });
          await archive.getByRole('button', { name: 'Open part 2' }).click();
          await archive.getByText('This part couldn\'t be read (chunk.rows: the chunk should run from "o3" to "o3").').waitFor();
          assert.equal(await archive.locator('tr[data-row="o1"]').count(), 0);
        }

        // A page that draws a chart and a world map gets the chart library, d3, the topology decoder and the atlas from the page's assets.
        const WORLD = `<canvas id="c" width="320" height="160"></canvas><p id="n"></p><script>
new Chart(document.getElementById('c'), { type: 'bar', data: { labels: ['North', 'South'], datasets: [{ data: [3, 5] }] }, options: { animation: false } });
document.getElementById('n').textContent = 'countries ' + topojson.feature(worldAtlas, worldAtlas.objects.countries).features.length + ' ' + typeof d3.geoPath;
</script>`;
        client.artifacts.set('art_world', { id: 'art_world', name: 'world.html', title: 'World sales', contentType: 'text/html', content: WORLD });
        await page.evaluate(() => { history.pushState({}, '', '/artifact/art_world'); dispatchEvent(new PopStateEvent('popstate')); });
        const world = await frameOf(page);
        await world.frame.locator('#n', { hasText: /^countries \d+ function$/ }).waitFor({ timeout: 30_000 });
        assert.ok(Number(/countries (\d+)/.exec(await world.frame.locator('#n').innerText())[1]) > 150);
        const barInk = await world.frame.locator('#c').evaluate((c) => {
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let n = 0;
          for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
          return n;
        });
        assert.ok(barInk > 1_000, `chart pixels: ${barInk}`);
        // Only what the page uses goes in: not the second chart library it never names.
        const worldHtml = client.views.get(/\/artifact\/([0-9a-f]{32})$/.exec(await world.handle.getAttribute('src'))[1]);
        assert.match(worldHtml, /id="wendral-artifact-world-atlas"/);
        assert.equal(worldHtml.includes('registerMap'), false);

        await page.evaluate(() => { history.pushState({}, '', '/artifact/art_logo'); dispatchEvent(new PopStateEvent('popstate')); });
        const { frame } = await frameOf(page);
        await frame.locator('svg text').waitFor();
        if (shots) await page.screenshot({ path: path.join(shots, `artifact-svg-${scheme}.png`) });
      } finally {
        await client.close();
      }
    });
  }

  it('an artifact that cannot be read says so and offers a retry', async () => {
    const client = await artifactClient();
    try {
      const page = await openArtifact(client, 'art_missing');
      await page.getByText('This artifact couldn\'t be opened.').waitFor({ timeout: 20_000 });
      assert.equal(await page.getByRole('button', { name: 'Try again' }).count(), 1);
    } finally {
      await client.close();
    }
  });

  it('an artifact block in a reply shows as a card with its frame, and a patch in a later reply revises it', async () => {
    const client = await artifactClient();
    try {
      client.cloud.on(({ method, path: p }) => (method === 'GET' && p.startsWith('/v2/conversations') ? { status: 200, body: { data: [], pagination: { hasMore: false, nextCursor: null } } } : undefined));
      const block = '```wendral-artifact\n{"id":"tally","type":"html","title":"Tally"}\n<h1 id="n">Count: 1</h1>\n```';
      const patch = '```wendral-artifact\n{"id":"tally","type":"html","patch":true}\n<<<<<<< SEARCH\n<h1 id="n">Count: 1</h1>\n=======\n<h1 id="n">Count: 2</h1>\n>>>>>>> REPLACE\n```';
      const replies = [`Here is the page.\n${block}\nDone.`, `Updated.\n${patch}`];
      client.shell.onStream = async (st) => {
        const text = replies.shift();
        await st.send('accepted', { requestId: `rq_${replies.length}` });
        await st.send('final', { text });
        await st.send('done');
        st.end();
      };
      const page = await client.open('main', '/chat');
      await waitForAccount(page, 'Ada', 'Acme');
      const box = page.getByRole('textbox', { name: 'Message' });
      await box.fill('Make a tally page');
      await box.press('Enter');
      const card = page.locator('[data-slot="artifact-card"]').first();
      await card.waitFor();
      assert.equal(await card.locator('[data-slot="badge"], span').first().innerText(), 'HTML');
      const frame = await (await card.locator('iframe[data-slot="artifact-frame"]').elementHandle()).contentFrame();
      await frame.locator('#n', { hasText: 'Count: 1' }).waitFor();
      assert.match(await page.locator('[data-slot="message-with-artifacts"]').first().innerText(), /Here is the page\.[\s\S]*Done\./);
      await box.fill('Bump it');
      await box.press('Enter');
      const revised = page.locator('[data-slot="artifact-card"]').nth(1);
      await revised.waitFor();
      const frame2 = await (await revised.locator('iframe[data-slot="artifact-frame"]').elementHandle()).contentFrame();
      await frame2.locator('#n', { hasText: 'Count: 2' }).waitFor();
      if (shots) await page.screenshot({ path: path.join(shots, 'artifact-cards-light.png') });
    } finally {
      await client.close();
    }
  });
});
