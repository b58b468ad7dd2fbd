// Page-test harness: serves the built page from 127.0.0.1 (any path that is
// not a file answers index.html, as the native asset scheme does) and starts
// Debian's Chromium through playwright-core.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { MockShell } from './mock-shell.mjs';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml', '.png': 'image/png' };

export function distDir() {
  const dir = process.env.WENDRAL_PAGE_DIST;
  if (!dir || !fs.existsSync(path.join(dir, 'index.html'))) throw new Error('run the page tests through tests/page/run.mjs (it builds the page first)');
  return dir;
}

// `hold(pathname)` true: that request is never answered (a module that
// does not arrive), until the server closes.
export async function serveDist(dir = distDir(), { hold } = {}) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (hold?.(url.pathname)) return;
    let file = path.normalize(path.join(dir, decodeURIComponent(url.pathname)));
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(dir, 'index.html');
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    server, baseUrl: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((r) => { server.close(r); server.closeAllConnections(); }),
  };
}

export async function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

/** One client process: a fresh browser context with its mocked native layer. */
export async function newClient(browser, baseUrl, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, colorScheme: options.colorScheme ?? 'light', ...(options.userAgent ? { userAgent: options.userAgent } : {}) });
  // Nothing leaves the machine: the crash-report endpoint and any other
  // non-loopback address are cut off here.
  await context.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort());
  const shell = new MockShell(context, options);
  return {
    context,
    shell,
    cloud: shell.cloud,
    open: (label, url = '/', options) => shell.openWindow(label, url, baseUrl, options),
    close: () => context.close(),
  };
}

export async function pathOf(page) {
  return page.evaluate(() => location.pathname + location.search);
}

export async function waitForPath(page, expected, timeout = 20_000) {
  await page.waitForFunction((p) => location.pathname + location.search === p, expected, { timeout }).catch(async () => {
    throw new Error(`expected the page at ${expected}, it is at ${await pathOf(page)}`);
  });
}

/** Registers the suite's static server and browser; the fields fill in before the tests run. */
export function useBrowser() {
  const env = { browser: null, site: null };
  before(async () => {
    env.site = await serveDist();
    env.browser = await launch();
  });
  after(async () => {
    await env.browser?.close();
    await env.site?.close();
  });
  return env;
}

/** Waits until the application layout shows `name` signed in to the organisation `org`. */
export async function waitForAccount(page, name, org, timeout = 20_000) {
  try {
    await page.locator(`[data-slot="personal-menu"][aria-label="Open ${name} personal menu"]`).waitFor({ timeout });
    await page.locator(`[data-slot="org-switcher"][aria-label="Open ${org} organization menu"]`).waitFor({ timeout });
  } catch (e) {
    // Where the page was and what it showed, for a failure seen only on a loaded machine.
    const seen = await page.evaluate(() => `${location.pathname}${location.search}: ${document.body.innerText.slice(0, 400)}`).catch(() => 'page gone');
    e.message += `\nthe page at ${seen}`;
    throw e;
  }
}

/** Signs out through the personal menu. */
export async function signOutFromMenu(page) {
  await page.locator('[data-slot="personal-menu"]').click();
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
}

// Polls `check` every 25 ms until it gives a truthy value (returned), or
// fails naming `what` after `ms`.
export async function until(what, check, ms = 10_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Decodes PNG screenshots in `page` (Node has no image decoder here) and
// answers, for `query`: 'middle', the [r, g, b] at the middle of the first;
// 'differing', how many pixels differ between the first two (-1 when their
// sizes differ).
export async function pngPixels(page, pngs, query) {
  return page.evaluate(async ([images, q]) => {
    const decode = async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, c.width, c.height);
    };
    const decoded = await Promise.all(images.map(decode));
    if (q === 'middle') {
      const { data, width, height } = decoded[0];
      const at = ((height >> 1) * width + (width >> 1)) * 4;
      return Array.from(data.slice(at, at + 3));
    }
    const [p, r] = decoded.map((d) => d.data);
    if (p.length !== r.length) return -1;
    let n = 0;
    for (let i = 0; i < p.length; i += 4) if (p[i] !== r[i] || p[i + 1] !== r[i + 1] || p[i + 2] !== r[i + 2]) n++;
    return n;
  }, [pngs.map((b) => b.toString('base64')), query]);
}

// The view origin a web view names on Windows is an http origin, which a
// browser context can route: artifacts registered through the shell are
// served there as the native view scheme serves them.
export const VIEW_ORIGIN = 'http://wendral-artifact.localhost';
export async function serveArtifactViews(client) {
  const views = new Map();
  client.shell.overrides.set('artifact_strip_hint_links', ({ html }) => html);
  client.shell.overrides.set('artifact_view_register', ({ id, html }) => { views.set(id, html); return null; });
  client.shell.overrides.set('artifact_view_release', ({ id }) => { views.delete(id); return null; });
  await client.context.route(`${VIEW_ORIGIN}/**`, (route) => {
    const html = views.get(new URL(route.request().url()).pathname.replace(/^\/artifact\//, ''));
    return html === undefined ? route.fulfill({ status: 404, body: '' })
      : route.fulfill({ status: 200, headers: { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'" }, body: html });
  });
  return views;
}
