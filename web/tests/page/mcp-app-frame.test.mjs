import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, pngPixels, useBrowser, waitForAccount, until as waitUntil } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const VIEW_ORIGIN = 'http://wendral-artifact.localhost';
const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0 Safari/537.36';

// The colour of the pixel at the middle of a screenshot, decoded in a blank page of the same browser.
async function middlePixel(context, png) {
  const blank = await context.newPage();
  try {
    return await pngPixels(blank, [png], 'middle');
  } finally {
    await blank.close();
  }
}

const until = (what, check, ms = 15_000) => waitUntil(what, check, ms);

// An app view that starts its session, shows what the host sends, asks the host to run a tool and to open a link.
const APP = `<!DOCTYPE html><html><body style="font-family:sans-serif;color:#888">
<h3>Issue board</h3><ul id="log"></ul>
<script>
const log = (t) => { const li = document.createElement('li'); li.textContent = t; document.getElementById('log').appendChild(li); };
const send = (m) => window.parent.postMessage(Object.assign({ jsonrpc: '2.0' }, m), '*');
window.addEventListener('message', (e) => {
  const m = e.data;
  if (m.id === 1) { log('host ' + m.result.hostInfo.name + ' ' + m.result.protocolVersion + ' ' + m.result.hostContext.platform); send({ method: 'ui/notifications/initialized' }); send({ id: 2, method: 'tools/call', params: { name: 'delete_everything' } }); }
  else if (m.id === 2) log('refused: ' + m.error.code + ' ' + m.error.message);
  else if (m.id === 3) { log('link answered'); send({ id: 4, method: 'ui/message', params: { role: 'user', content: { type: 'text', text: 'Close LIN-12' } } }); send({ id: 5, method: 'ui/message', params: { role: 'user', content: { type: 'text', text: 'Reopen LIN-12' } } }); }
  else if (m.id === 5) log('second message answered');
  else if (m.method === 'ui/notifications/tool-input') log('input ' + JSON.stringify(m.params.arguments));
  else if (m.method === 'ui/notifications/tool-result') { log('result ' + JSON.stringify(m.params)); send({ id: 3, method: 'ui/open-link', params: { url: 'https://linear.example/issue/LIN-12' } }); }
});
send({ id: 1, method: 'ui/initialize', params: {} });
</script></body></html>`;

async function appClient(colorScheme) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme, userAgent: WINDOWS_UA });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  client.appViews = [];
  client.cloud.on(({ method, path: p }) => {
    if (method === 'GET' && p.startsWith('/v2/conversations')) return { status: 200, body: { data: [], pagination: { hasMore: false, nextCursor: null } } };
    const u = new URL(p, 'http://x');
    if (method === 'GET' && u.pathname === '/v2/members/me/integrations/conn_linear/app-view') {
      const tool = u.searchParams.get('tool');
      client.appViews.push(tool);
      return { status: 200, body: { data: { appView: tool === 'linear__list_issues' ? { html: APP, csp: { resourceDomains: [] }, prefersBorder: true } : null } } };
    }
    return undefined;
  });
  const views = new Map();
  client.registered = [];
  client.released = [];
  client.shell.overrides.set('mcp_app_register', (args) => {
    client.registered.push(args);
    views.set(args.id, args.html);
    return null;
  });
  client.shell.overrides.set('mcp_app_release', ({ id }) => {
    client.released.push(id);
    return null;
  });
  client.shell.overrides.set('open_external', () => null);
  await client.context.route(`${VIEW_ORIGIN}/**`, (route) => {
    const html = views.get(new URL(route.request().url()).pathname.replace(/^\/app\//, ''));
    if (html === undefined) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ status: 200, headers: { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'" }, body: html });
  });
  client.shell.onStream = async (st) => {
    if (st.cmd === 'thread_stream_subscribe') return;
    await st.send('accepted', { requestId: 'rq_1' });
    await st.send('step_start', { callId: 'c1', toolName: 'linear__list_issues', args: { state: 'open' }, serverSlug: 'linear', serverId: 'conn_linear', integrations: ['linear'] });
    await st.send('step_finish', { callId: 'c1', result: { issues: ['LIN-12'] } });
    await st.send('step_start', { callId: 'c2', toolName: 'linear__get_issue', args: { id: 'LIN-12' }, serverSlug: 'linear', serverId: 'conn_linear', integrations: ['linear'] });
    await st.send('step_finish', { callId: 'c2', result: { id: 'LIN-12' } });
    await st.send('final', { text: 'One open issue.' });
    await st.send('done');
    st.end();
  };
  const page = await client.open('main', '/chat');
  await waitForAccount(page, 'Ada', 'Acme');
  const box = page.getByRole('textbox', { name: 'Message' });
  await box.fill('What is open in Linear?');
  await box.press('Enter');
  await page.getByText('One open issue.').waitFor();
  return { client, page };
}

describe('MCP app views after their tool rows', () => {
  it('a tool whose app ships a view shows it in a scripted frame that gets the input and result, may not run tools, opens links outside and puts what it asks to say in the composer', async () => {
    for (const scheme of ['light', 'dark']) {
      const { client, page } = await appClient(scheme);
      try {
        // The two calls fold into one run; the view stands above it, folded as it is.
        const frame = page.locator('[data-slot="mcp-app-frame"]');
        await frame.waitFor();
        assert.equal(await page.locator('[data-slot="chat-tool-row"]').count(), 0);
        assert.equal(await frame.count(), 1);
        assert.equal(await frame.getAttribute('title'), 'linear__list_issues view');
        assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts');
        assert.equal(await frame.getAttribute('referrerpolicy'), 'no-referrer');
        const live = /^http:\/\/wendral-artifact\.localhost\/app\/([0-9a-f]{32})$/.exec(await frame.getAttribute('src'))?.[1];
        assert.ok(live);
        // The app declares no colour scheme, so the page's is declared for it.
        const declared = APP.replace('<html>', `<html><meta name="color-scheme" content="${scheme}">`);
        for (const r of client.registered) assert.deepEqual({ html: r.html, csp: r.csp }, { html: declared, csp: { resourceDomains: [] } });
        // Only the frame's own registration is still held (a row drawn again registers anew and lets the old one go).
        await until('earlier registrations to be released', async () => client.released.length === client.registered.length - 1);
        assert.deepEqual(client.registered.map((r) => r.id).filter((id) => !client.released.includes(id)), [live]);
        const inside = page.frameLocator('[data-slot="mcp-app-frame"]');
        await inside.getByText('host wendral-desktop 2025-06-18 desktop').waitFor();
        await inside.getByText('input {"state":"open"}').waitFor();
        await inside.getByText('result {"issues":["LIN-12"]}').waitFor();
        await inside.getByText('refused: -32601 This host does not run tools on a view\'s behalf.').waitFor();
        await inside.getByText('link answered').waitFor();
        await until('the link hand-off', async () => client.shell.named('open_external').length === 1);
        // Its first message goes to the composer for the member to send; the second, 1.2 s too soon, is dropped.
        await inside.getByText('second message answered').waitFor();
        const box = page.getByRole('textbox', { name: 'Message' });
        await until('the composer seed', async () => (await box.inputValue()) === 'Close LIN-12');
        assert.equal(await page.locator('[data-slot="chat-message-user"]').count(), 1);
        // An app that sets no background takes the page's, not a white box in the dark theme.
        const [r, g, b] = await middlePixel(client.context, await frame.screenshot());
        if (scheme === 'dark') assert.ok(r + g + b < 3 * 96, `the frame's middle is ${r},${g},${b}`);
        else assert.ok(r + g + b > 3 * 200, `the frame's middle is ${r},${g},${b}`);
        // Opening the run shows its rows, and the view stays one frame above them.
        await page.locator('[data-slot="chat-tool-run"]').getByRole('button').first().click();
        await page.locator('[data-slot="chat-tool-row"]').first().waitFor();
        assert.equal(await frame.count(), 1);
        assert.deepEqual(client.shell.named('open_external')[0].args, { url: 'https://linear.example/issue/LIN-12' });
        assert.deepEqual(client.appViews.sort(), ['linear__get_issue', 'linear__list_issues']);
        if (shots) await page.screenshot({ path: path.join(shots, `mcp-app-frame-${scheme}.png`) });
        // Leaving the chat takes the view down and releases its registration.
        await page.getByRole('button', { name: 'New chat' }).first().click().catch(() => page.goto(new URL('/artifacts', env.site.baseUrl).href));
        await until('the release', async () => client.released.includes(live));
      } finally {
        await client.close();
      }
    }
  });
});
