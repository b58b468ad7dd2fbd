// One host page framing the real shell, and helpers to drive it with view messages.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from './browser.mjs';
import { startServers } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const fixture = (name) => fs.readFileSync(path.join(here, '../fixtures', name), 'utf8');

export async function openHarness() {
  const dist = process.env.WENDRAL_VIEWSHELL_DIST ?? path.resolve(here, '../../dist');
  const servers = await startServers(dist);
  const browser = await launch();
  // The persistent context opens with one page; a second one would be a background tab.
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(servers.origins.host + '/');
  let opened = 0;
  const h = {
    page,
    servers,
    errors,
    /** Loads the shell into the frame with this fragment. */
    async open(fragment) {
      // A fresh query each time: a change of fragment alone would not load a new document.
      opened += 1;
      await page.evaluate((url) => window.__open(url), `${servers.origins.shell}/index.html?n=${opened}${fragment}`);
      return page.frames().find((f) => f !== page.mainFrame());
    },
    send: (msg) => page.evaluate((m) => window.__send(m), msg),
    got: () => page.evaluate(() => window.__got),
    clear: () => page.evaluate(() => { window.__got = []; }),
    /**
     * Waits until a message of this type whose fields equal `match` has arrived; answers it.
     * The first render compiles the view and its utility classes in the frame, which took
     * over 30 s on a machine with a load of 30.
     */
    async waitFor(type, match = {}, timeout = 90000) {
      const handle = await page.waitForFunction(
        ([t, m]) =>
          window.__got.find(
            (x) => x && x.type === t && Object.entries(m).every(([k, v]) => JSON.stringify(x[k]) === JSON.stringify(v)),
          ),
        [type, match],
        { timeout, polling: 25 },
      ).catch(async (e) => {
        throw new Error(`no ${type} message among ${JSON.stringify((await h.got()).map((m) => m.type))}: ${e.message}`);
      });
      return handle.jsonValue();
    },
    close: async () => {
      await browser.close();
      await servers.close();
    },
  };
  return h;
}
