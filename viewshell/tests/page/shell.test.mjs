// The real shell.js in Chromium, served with its real policy and driven by a host page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fixture, openHarness } from './harness.mjs';
import { results } from '../fixtures/dashboard.data.mjs';

const TOKEN = 'tok-3f1c9a';
let h;
before(async () => {
  h = await openHarness();
});
after(async () => {
  await h?.close();
});

const render = (extra = {}) => ({
  type: 'wendral-view:render',
  token: TOKEN,
  source: fixture('dashboard.view.tsx'),
  results: results(30, { partial: true }),
  theme: 'dark',
  fill: false,
  ...extra,
});

const shotDir = process.env.WENDRAL_SHOT_DIR;

test('the dashboard view renders in each theme, reports its height, and shows the coverage note', async () => {
  const frame = await h.open('#t=' + TOKEN);
  await h.waitFor('wendral-view:ready');
  await h.page.evaluate(() => { window.__followHeight = true; });
  for (const theme of ['dark', 'light']) {
    await h.clear();
    await h.send(render({ theme }));
    await h.waitFor('wendral-view:rendered');
    if (theme === 'dark') {
      // The first render grows the document; a theme change alone leaves its height (and posts none).
      const height = await h.waitFor('wendral-view:height');
      assert.ok(height.height > 400, `height ${height.height}`);
    }
    await frame.waitForSelector('[data-slot="data-grid"] tbody tr');
    assert.equal(await frame.evaluate(() => document.documentElement.dataset.theme), theme);
    const text = await frame.evaluate(() => document.body.innerText);
    assert.match(text, /Open issues/);
    assert.match(text, /1–8 of 30/);
    assert.match(text, /Data coverage/);
    // Fonts are embedded: Inter is what the body text uses.
    assert.equal(await frame.evaluate(() => document.fonts.check('13px Inter')), true);
    // Utility classes from the view are compiled in the frame against the theme block.
    const gridColumns = await frame.evaluate(
      () => getComputedStyle(document.querySelector('.grid-cols-4')).gridTemplateColumns.split(' ').length,
    );
    assert.equal(gridColumns, 4);
    // Colours differ between themes: the body text is light on dark and dark on light.
    const [r] = (await frame.evaluate(() => getComputedStyle(document.body).color)).match(/[\d.]+/g).map(Number);
    if (theme === 'dark') assert.ok(r > 0.7 || r > 180, `dark text ${r}`);
    else assert.ok(r < 0.4 || (r > 1 && r < 100), `light text ${r}`);
    await h.page.waitForTimeout(50); // one more frame for the chart's measured size
    const shot = await h.page.locator('#view').screenshot({ path: shotDir ? path.join(shotDir, `dashboard-${theme}.png`) : undefined });
    assert.ok(shot.length > 10000);
  }
  assert.deepEqual(h.errors, []);
});

test('messages from another window or with another token are ignored', async () => {
  await h.open('#t=' + TOKEN);
  await h.waitFor('wendral-view:ready');
  await h.clear();
  // A sibling frame of the host posts a well-formed render to the view frame.
  await h.page.evaluate((msg) => {
    const sib = document.createElement('iframe');
    sib.sandbox = 'allow-scripts';
    sib.srcdoc = `<script>parent.frames[0].postMessage(${JSON.stringify(msg)}, '*')<\/script>`;
    document.body.appendChild(sib);
  }, render());
  await h.send({ ...render(), token: 'someone-else' });
  await h.send({ ...render(), appearance: { density: 1.1, radius: 1 } });
  // The next good message is answered, so the ones before it were seen and dropped.
  await h.send({ ...render(), source: 'function App() { return <p>second</p>; }' });
  await h.waitFor('wendral-view:rendered');
  const got = await h.got();
  assert.deepEqual(got.map((m) => m.type).filter((t) => t === 'wendral-view:rendered'), ['wendral-view:rendered']);
  assert.ok(got.every((m) => m.token === TOKEN));
});

test('the page policy holds where the shadowed names do not', async () => {
  const frame = await h.open('#t=' + TOKEN);
  await h.waitFor('wendral-view:ready');
  await h.clear();
  // The view reaches the real window through the Function constructor; the network stays closed.
  const source = `
    function App() {
      const [outcome, setOutcome] = useState('pending');
      useEffect(() => {
        const realWindow = Function('return this')();
        setOutcome(typeof fetch === 'undefined' && realWindow.fetch ? 'reached' : 'not reached');
        realWindow.fetch('/shell.js?from-view').then(() => setOutcome('fetched'), () => setOutcome('blocked'));
      }, []);
      return <p id="outcome">{outcome}</p>;
    }`;
  await h.send(render({ source, results: [] }));
  await frame.waitForFunction(() => ['blocked', 'fetched'].includes(document.getElementById('outcome')?.textContent));
  assert.equal(await frame.evaluate(() => document.getElementById('outcome').textContent), 'blocked');
  assert.ok(!h.servers.requests.some((r) => r.includes('from-view')));
});

test('a held render waits for state, then writes travel back in batches', async () => {
  await h.open('#t=' + TOKEN);
  await h.waitFor('wendral-view:ready');
  await h.clear();
  const source = `
    function App() {
      const doc = state.shared('poll');
      const [, tick] = useState(0);
      useEffect(() => state.subscribe(() => tick((n) => n + 1)), []);
      return <Button onClick={() => doc.set('votes', (doc.get('votes') ?? 0) + 1)}>Votes {String(doc.get('votes'))}</Button>;
    }`;
  await h.send(render({ source, results: [], state: null }));
  await h.send({
    type: 'wendral-view:state/push',
    token: TOKEN,
    documents: [{ scope: 'shared', docKey: 'poll', version: 3, entries: { votes: 7 } }],
  });
  await h.waitFor('wendral-view:rendered');
  const frame = h.page.frames().find((f) => f !== h.page.mainFrame());
  await frame.waitForSelector('text=Votes 7');
  await frame.click('button');
  const write = await h.waitFor('wendral-view:state/write');
  assert.deepEqual(write.params, { scope: 'shared', docKey: 'poll', ops: [{ op: 'set', entryKey: 'votes', value: 8 }] });
  assert.equal(write.jsonrpc, '2.0');
  assert.equal(write.method, 'state/write');
});

test('a frame without a token shows why and posts nothing', async () => {
  await h.clear();
  const frame = await h.open('#other=1');
  await frame.waitForSelector('[data-slot="artifact-error"]');
  const text = await frame.evaluate(() => document.body.innerText);
  assert.match(text, /mounted without a session token/);
  assert.match(text, /no_token/);
  await h.send({ ...render(), token: '' });
  assert.deepEqual(await h.got(), []);
});
