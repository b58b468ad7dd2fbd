import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount } from './harness.mjs';
import { artifactRecord } from '../../../cloud/routes/artifacts.mjs';
import { makePdf } from '../../../cloud/documents/pdf.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;

const CONTRACT = makePdf([
  [{ text: 'Service contract', size: 20 }, '', 'Between Acme Ltd and Şule Öztürk.'],
  [{ text: 'Payment', size: 16 }, 'Payment is due within 30 days.', 'A late payment carries interest.'],
  [{ text: 'Notice', size: 16 }, 'Notice is given in writing.'],
]);
const LOCKED = makePdf([['The locked minutes of the board.']], { password: 'open sesame' });

const FILES = {
  art_contract: { name: 'service-contract.pdf', contentType: 'application/pdf', bytes: CONTRACT },
  art_locked: { name: 'board-minutes.pdf', contentType: 'application/pdf', bytes: LOCKED },
  art_broken: { name: 'broken.pdf', contentType: 'application/pdf', bytes: Buffer.from('%PDF-1.4\nthis is not a document\n') },
  art_song: { name: 'demo.ogg', contentType: 'audio/ogg', bytes: Buffer.from('OggS') },
};

/** A signed-in client whose artifact library holds the files above; `failFirst` fails the first download of an id. */
async function viewerClient(colorScheme = 'light', { failFirst = [] } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  client.cloud.on(({ method, path: p }) => {
    const m = /^\/v2\/artifacts\/([^/?]+)\?content=1$/.exec(p);
    if (method !== 'GET' || !m) return undefined;
    const id = decodeURIComponent(m[1]);
    const f = FILES[id];
    return f ? { status: 200, body: { data: artifactRecord({ id, title: f.name, ...f }, true) } } : { status: 404, body: { error: { code: 'NOT_FOUND', message: 'no such artifact' } } };
  });
  client.downloads = [];
  const failing = new Set(failFirst);
  client.shell.overrides.set('artifact_download_file', ({ fileId }) => {
    client.downloads.push(fileId);
    if (failing.delete(fileId)) throw { message: 'the server answered 503' };
    return Array.from(FILES[fileId].bytes);
  });
  return client;
}

async function openArtifact(client, id) {
  const page = await client.open('main', `/artifact/${id}`);
  await waitForAccount(page, 'Ada', 'Acme');
  return page;
}

const drawnPages = (page) => page.locator('[data-slot="pdf-pages"] [data-page][data-drawn="true"]');

describe('document viewers', () => {
  for (const scheme of ['light', 'dark']) {
    it(`a PDF opens with its pages, finds text across them, zooms and goes to a page (${scheme})`, async () => {
      const client = await viewerClient(scheme);
      try {
        const page = await openArtifact(client, 'art_contract');
        const viewer = page.locator('[data-slot="pdf-viewer"][data-pages="3"]');
        await viewer.waitFor();
        await drawnPages(page).first().waitFor();
        // The first page's text is in its text layer, as drawn by the engine's worker.
        assert.match(await page.locator('[data-page="1"] .textLayer').innerText(), /Between Acme Ltd and Şule Öztürk\./);
        const painted = await page.locator('[data-page="1"] canvas').evaluate((c) => {
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let dark = 0;
          for (let i = 0; i < d.length; i += 4) if (d[i] < 128 && d[i + 3] > 0) dark++;
          return dark;
        });
        assert.ok(painted > 200, `dark pixels on page 1: ${painted}`);
        assert.equal(await page.getByLabel('Current page').inputValue(), '1');
        if (shots) await page.screenshot({ path: path.join(shots, `viewer-pdf-${scheme}.png`) });

        await page.getByRole('button', { name: 'Find in document' }).click();
        const find = page.locator('[data-slot="pdf-find"]');
        await find.getByLabel('Find in document').fill('payment');
        const count = find.locator('[data-slot="pdf-find-count"]');
        // The heading, a sentence's first word and one inside another sentence.
        await page.waitForFunction(() => document.querySelector('[data-slot="pdf-find-count"]')?.textContent === '1 of 3');
        const selected = page.locator('[data-page="2"] .highlight.selected');
        await selected.waitFor();
        assert.equal(await page.locator('[data-page="2"] .highlight').count(), 3);
        assert.equal(await selected.innerText(), 'Payment');
        await find.getByRole('button', { name: 'Previous match' }).click();
        assert.equal(await count.innerText(), '3 of 3');
        assert.equal(await selected.innerText(), 'payment');
        await find.getByLabel('Find in document').press('Enter');
        assert.equal(await count.innerText(), '1 of 3');
        if (shots) await page.screenshot({ path: path.join(shots, `viewer-pdf-find-${scheme}.png`) });
        await find.getByLabel('Find in document').fill('invoice');
        await page.waitForFunction(() => document.querySelector('[data-slot="pdf-find-count"]')?.textContent === 'No matches');
        assert.equal(await page.locator('.textLayer .highlight').count(), 0);
        await find.getByRole('button', { name: 'Close find' }).click();
        assert.equal(await find.count(), 0);

        const zoom = page.locator('[data-slot="pdf-zoom"]');
        const before = await page.locator('[data-page="1"]').boundingBox();
        const fit = await zoom.innerText();
        await page.getByRole('button', { name: 'Zoom in' }).click();
        assert.notEqual(await zoom.innerText(), fit);
        const after = await page.locator('[data-page="1"]').boundingBox();
        assert.ok(after.width > before.width, `page width ${before.width} → ${after.width}`);
        await page.getByRole('button', { name: 'Fit to width' }).click();
        assert.equal(await zoom.innerText(), fit);

        await page.getByLabel('Current page').fill('3');
        await page.getByLabel('Current page').press('Enter');
        await page.locator('[data-page="3"][data-drawn="true"]').waitFor();
        await page.getByRole('button', { name: 'Show page thumbnails' }).click();
        const thumbs = page.locator('[data-slot="pdf-thumbnails"]');
        assert.equal(await thumbs.getByRole('button').count(), 3);
        await thumbs.getByRole('button', { name: 'Page 1' }).click();
        await page.waitForFunction(() => document.querySelector('input[aria-label="Current page"]')?.value === '1');
        assert.equal(await thumbs.getByRole('button', { name: 'Page 1' }).getAttribute('aria-current'), 'page');
        assert.deepEqual(client.downloads, ['art_contract']);
      } finally {
        await client.close();
      }
    });
  }

  it('a locked PDF asks for its password, refuses a wrong one and opens with the right one', async () => {
    const client = await viewerClient();
    try {
      const page = await openArtifact(client, 'art_locked');
      const prompt = page.locator('[data-slot="pdf-password"]');
      await prompt.getByRole('heading', { name: 'This PDF is password-protected' }).waitFor();
      assert.match(await prompt.innerText(), /Enter its password to open it\./);
      assert.equal(await prompt.getByRole('button', { name: 'Open' }).isDisabled(), true);
      await prompt.getByLabel('Password').fill('abracadabra');
      await prompt.getByRole('button', { name: 'Open' }).click();
      await prompt.getByRole('alert').filter({ hasText: 'That password didn’t open it. Try again.' }).waitFor();
      if (shots) await page.screenshot({ path: path.join(shots, 'viewer-pdf-password.png') });
      await prompt.getByLabel('Password').fill('open sesame');
      await prompt.getByLabel('Password').press('Enter');
      await drawnPages(page).first().waitFor();
      assert.match(await page.locator('[data-page="1"] .textLayer').innerText(), /The locked minutes of the board\./);
    } finally {
      await client.close();
    }
  });

  it('a failed download offers a retry that loads afresh; a file the engine cannot open and an unplayable format say so with a download', async () => {
    const client = await viewerClient('light', { failFirst: ['art_contract'] });
    try {
      const page = await openArtifact(client, 'art_contract');
      const failed = page.locator('[data-slot="doc-panel-failed"]');
      await failed.getByText("Couldn't open this document.").waitFor();
      assert.equal(await failed.getByRole('button', { name: 'Download instead' }).count(), 1);
      await failed.getByRole('button', { name: 'Try again' }).click();
      await drawnPages(page).first().waitFor();
      assert.deepEqual(client.downloads, ['art_contract', 'art_contract']);

      await page.evaluate(() => { history.pushState({}, '', '/artifact/art_broken'); dispatchEvent(new PopStateEvent('popstate')); });
      await page.locator('[data-slot="doc-panel-unavailable"]').getByText('This document can’t be previewed here. Download it to open it.').waitFor();

      await page.evaluate(() => { history.pushState({}, '', '/artifact/art_song'); dispatchEvent(new PopStateEvent('popstate')); });
      const cantPlay = page.locator('[data-slot="doc-panel-cant-play"]');
      await cantPlay.getByText('This format can’t play here. Download it to open it in another app.').waitFor();
      await cantPlay.getByRole('button', { name: 'Download instead' }).waitFor();
      // The format is known not to play, so its bytes were never fetched for the panel.
      assert.equal(client.downloads.includes('art_song'), false);
    } finally {
      await client.close();
    }
  });
});
