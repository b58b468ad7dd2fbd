// The real client under Xvfb against the stand-in cloud: sign in, open the
// integrations from the rail, connect one by API key from the keyboard, and
// one by OAuth: the https authorization address reaches the system opener
// (a recording stand-in for xdg-open on PATH), the provider's sign-in is
// finished at the stand-in, and the deep link back, handed over by a second
// launch as a desktop does, finishes it in the running client. Then, in the
// same page, the local-servers store's wrappers against the real core: a real
// MCP server added, listed with the tools its probe found, removed.
//   node tests/client/integrations_desktop.mjs <path of the wendral executable>
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { differingShare, launchWithLink, looksPainted, screenshot, settledScreen, settledSignIn, signInByKeyboard, startClient, until, xdotool } from './client.mjs';

const exe = process.argv[2];
if (!exe || !process.env.DISPLAY) {
  console.error('usage: integrations_desktop.mjs <wendral executable>, under xvfb-run');
  process.exit(2);
}

// The system opener the client finds first on PATH: it writes down what it
// was asked to open and succeeds, as a browser hand-off would.
const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-opener-'));
const opened = path.join(bin, 'opened.txt');
fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
process.env.PATH = `${bin}:${process.env.PATH}`;

const client = await startClient(exe, { keep: true, page: true });
const { state } = client.cloud;
let failed = false;
const shots = [];
const snap = async (win, name) => {
  const file = path.join(client.home, `${name}.png`);
  shots.push(file);
  return screenshot(win.id, file);
};
const settled = (win, what) => settledScreen(client, win, what);
const answered = (test, from = 0) => state.log.slice(from).find((e) => test(e) && e.status !== null);
const secondLaunch = (link) => launchWithLink(exe, client, link);
// Rail items, by their place: Favorites stands below the organisation, then
// six items; Integrations is set apart below them and Memory follows it.
const RAIL = { integrations: 410, memory: 451 };
const railClick = async (win, item) => {
  await xdotool('mousemove', '--window', win.id, 26, RAIL[item]);
  await xdotool('click', 1);
};
// A rail item clicked and its screen settled, told apart from the one before.
const railTo = async (win, item) => {
  const before = await screenshot(win.id);
  await railClick(win, item);
  await until(`the ${item} screen`, async () => differingShare(before, await screenshot(win.id)) > 0.05, 15_000, 100);
  return settled(win, `the ${item} screen settled`);
};
// The integrations screen opened afresh, its search field holding the
// focus; the first row that matches `words` has its Connect button pressed
// (Tab past the row's name) once the filtered list has settled.
const connectFirstMatch = async (win, words) => {
  await railTo(win, 'memory');
  const full = await railTo(win, 'integrations');
  await xdotool('type', '--delay', 20, words);
  await until(`the list filtered to ${words}`, async () => differingShare(full, await screenshot(win.id)) > 0.03, 10_000, 100);
  await settled(win, `the rows matching ${words}`);
  await xdotool('key', 'Tab');
  await xdotool('key', 'Tab');
  await xdotool('key', 'Return');
  return full;
};

// A real MCP server of the SDK's (tests/mcp-peers) on 127.0.0.1, started
// at once (Node loads the SDK while the client starts); `ready` answers its
// port.
function startPeer(kind, tools) {
  const script = new URL('../mcp-peers/server.mjs', import.meta.url);
  const child = spawn(process.execPath, [script.pathname, kind, '--tools', String(tools)], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => { out += d; });
  child.ready = until(`the ${kind} MCP peer's port`, () => {
    if (child.exitCode !== null) throw new Error(`the ${kind} MCP peer exited ${child.exitCode}`);
    return out.includes('\n') ? JSON.parse(out.split('\n')[0]).port : null;
  }, 30_000);
  child.ready.catch(() => {});
  return child;
}
const peer = startPeer('streamable', 2);

try {
  const { win } = await settledSignIn(client);
  await signInByKeyboard(win, 'ada@wendral.test', 'wendral-stand-in-password');
  await until('the chat screen after sign-in', () => answered((e) => e.path === '/v2/conversations'), 30_000);
  const chat = await settled(win, 'the chat screen');

  const mercury = state.integrations.catalogue.find((e) => e.slug === 'mercury');
  const catalogue = await connectFirstMatch(win, 'mercury');
  if (!looksPainted(catalogue) || differingShare(chat, catalogue) < 0.05) throw new Error('the integrations screen did not replace the chat screen');
  await snap(win, 'integrations-catalogue');

  // By API key: the dialog's first field takes the key, Enter sends it.
  await settled(win, 'the key dialog');
  let from = state.log.length;
  await xdotool('type', '--delay', 10, 'secret-token:mercury_Ab12Cd34Ef');
  await xdotool('key', 'Return');
  const keyed = await until('the key at the stand-in', () => answered((e) => e.method === 'POST' && e.path === '/v2/members/me/integrations/connect-key', from), 15_000);
  if (keyed.status !== 200) throw new Error(`the key was answered ${keyed.status}`);
  const labels = mercury.connections.map((c) => c.externalAccountLabel);
  if (!labels.includes('key …34Ef')) throw new Error(`the stand-in holds the connections ${labels.join(', ')}`);
  await settled(win, 'the key connected');
  await snap(win, 'integrations-key-connected');

  // By OAuth: only the https authorization address leaves for the browser.
  from = state.log.length;
  await connectFirstMatch(win, 'notion');
  await until('the connect call', () => answered((e) => e.method === 'POST' && e.path === '/v2/members/me/integrations/connect', from), 15_000);
  const link = await until('the authorization address at the opener', () => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').trim(), 15_000);
  const url = new URL(link);
  if (url.protocol !== 'https:' || url.pathname !== '/oauth/notion/authorize') throw new Error(`the opener was asked for ${link}`);
  const token = url.searchParams.get('state');
  const back = state.integrations.pending.get(token)?.redirectBackTo;
  if (!back) throw new Error('the stand-in has no sign-in waiting for that address');
  const connection = state.integrations.finishAuthorization(token);

  // The browser's way back: the desktop runs the program with the link.
  from = state.log.length;
  await secondLaunch(`${back}?connectionId=${connection.id}`);
  await until('the catalogue read again after the link', () => answered((e) => e.path === '/v2/integrations', from), 15_000);
  const detail = await settled(win, 'the connected integration');
  await snap(win, 'integrations-oauth-connected');
  if (differingShare(catalogue, detail) < 0.02) throw new Error('the deep link back did not change the screen');
  console.log(`connected Mercury by key and Notion through ${url.host} and the link back (${back})`);

  // The local-servers store in the same page. No screen imports it: the
  // test build hands it over as a promise of the module.
  const store = (body) => client.inPage(`const m = await window.__WENDRAL_TEST_HOOKS__.localServers;\n${body}`);
  const ids = (list) => list.map((s) => s.id);
  // The store follows the core's change event from here on.
  const before = await store('window.__stopLocal = await m.followLocalServers(); return m.localServers.get();');
  if (before.servers.length !== 0) throw new Error(`a fresh home lists ${JSON.stringify(before.servers)}`);

  const peerUrl = `http://127.0.0.1:${await peer.ready}/mcp`;
  const added = await store(`return await m.localMcp.add({ name: 'Peer tools', url: ${JSON.stringify(peerUrl)} });`);
  const tools = (added.tools ?? []).map((t) => t.name).join(',');
  if (!/^lm_[0-9a-f]{32}$/.test(added.id) || added.status !== 'ready' || added.serverName !== 'peer-streamable' ||
      added.transport !== 'streamable_http' || tools !== 'tool_0,tool_1')
    throw new Error(`the add answered ${JSON.stringify(added)}`);
  const listed = await store('return await m.localMcp.list();');
  const seen = listed.find((s) => s.id === added.id);
  if (listed.length !== 1 || !seen || seen.url !== peerUrl || seen.tools.map((t) => t.name).join(',') !== tools)
    throw new Error(`the list answered ${JSON.stringify(listed)}`);
  await until('the followed store listing the server', async () =>
    ids((await store('return m.localServers.get();')).servers).join() === added.id, 10_000);

  // A port nothing listens on is stored with the core's reason; the add
  // itself answers.
  const freePort = await new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
  const nobody = await store(`return await m.localMcp.add({ name: 'Nobody home', url: 'http://127.0.0.1:${freePort}/mcp' });`);
  if (nobody.status !== 'error' || !String(nobody.lastError).startsWith('server unreachable: '))
    throw new Error(`the add of a closed port answered ${JSON.stringify(nobody)}`);

  // Refusals reach the page as the core's sentences.
  const refusals = [
    ['a name taken in another case', `m.localMcp.add({ name: 'peer TOOLS', url: ${JSON.stringify(peerUrl)} })`,
      'a server named "peer TOOLS" already exists — pick another name'],
    ['a server that is not there', `m.localMcp.remove('lm_${'0'.repeat(32)}')`, 'server not found'],
  ];
  for (const [what, call, text] of refusals) {
    const got = await store(`try { await ${call}; return { answered: true }; } catch (e) { return { text: m.localMcpErrorText(e, 'no text') }; }`);
    if (got.text !== text) throw new Error(`${what}: ${JSON.stringify(got)}`);
  }

  for (const s of [added, nobody]) await store(`return await m.localMcp.remove(${JSON.stringify(s.id)});`);
  await until('the followed store without them', async () => (await store('return m.localServers.get();')).servers.length === 0, 10_000);
  const after = await store('await m.refreshServers(); return { list: await m.localMcp.list(), state: m.localServers.get() };');
  if (after.list.length !== 0 || after.state.servers.length !== 0 || !after.state.loaded || after.state.error !== null)
    throw new Error(`after the removals: ${JSON.stringify(after)}`);
  console.log(`the page's local-servers store added, listed and removed ${peerUrl} (${tools}); a closed port: ${nobody.lastError}`);
} catch (e) {
  failed = true;
  console.error(`FAIL: ${e.message}`);
  console.error('stand-in requests:', state.log.map((l) => `${l.method} ${l.path} ${l.status}`).join(', '));
  try {
    const win = await client.mainWindow();
    if (win) await snap(win, 'at-failure');
  } catch {}
  console.error(`screenshots: ${shots.join(', ')}`);
  console.error(`client output:\n${client.output()}`);
} finally {
  peer.kill();
  await client.close();
  fs.rmSync(bin, { recursive: true, force: true });
  if (!failed && !process.env.WENDRAL_KEEP_SHOTS) fs.rmSync(client.home, { recursive: true, force: true });
  else console.error(`screenshots kept in ${client.home}`);
}
process.exit(failed ? 1 : 0);
