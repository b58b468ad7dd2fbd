import { describe, expect, it } from 'vitest';
import { emailDocument, PLAIN_TEXT_NOTE } from '../../src/artifacts/emailDocument';
import { McpAppSession, messageText, withColorScheme } from '../../src/artifacts/mcpAppHost';

describe('original e-mail documents', () => {
  it('a text-only e-mail shows escaped in a pre element and has no remote-image choice', () => {
    const out = emailDocument({ html: '  ', text: 'Fiyat < 5 & "teklif" > 3 <script>alert(1)</script>' });
    expect(out.plain).toBe(true);
    expect(out.html).toContain('<pre>Fiyat &lt; 5 &amp; &quot;teklif&quot; &gt; 3 &lt;script&gt;alert(1)&lt;/script&gt;</pre>');
    expect(out.html).not.toContain('<script>');
    expect(PLAIN_TEXT_NOTE).toBe('This email has no rich formatting; showing plain text.');
  });
  it('an HTML e-mail keeps its body inside the light page', () => {
    const out = emailDocument({ html: '<p>Hello <a href="https://x.example">there</a></p>', text: 'Hello' });
    expect(out.plain).toBe(false);
    expect(out.html).toMatch(/^<!DOCTYPE html><html><head><meta charset="utf-8"><meta name="viewport"[^>]*><style>[^<]*background:#fff;color:#111[^<]*a\{color:#0b57d0\}/);
    expect(out.html.endsWith('<body><p>Hello <a href="https://x.example">there</a></p></body></html>')).toBe(true);
  });
});

describe('MCP app views', () => {
  const session = () => new McpAppSession({ tool: { name: 'map' }, theme: 'dark', locale: 'tr-TR' });
  it('answers initialize with the host, its context and the protocol version', () => {
    expect(session().receive({ jsonrpc: '2.0', id: 1, method: 'ui/initialize', params: {} }).reply).toEqual({
      jsonrpc: '2.0', id: 1, result: {
        protocolVersion: '2025-06-18', hostInfo: { name: 'wendral-desktop', version: '0.1.375' }, hostCapabilities: {},
        hostContext: { toolInfo: { tool: { name: 'map' } }, theme: 'dark', displayMode: 'inline', availableDisplayModes: ['inline'], platform: 'desktop', locale: 'tr-TR' },
      },
    });
  });
  it.each([
    ['tools/call', 'This host does not run tools on a view\'s behalf.'],
    ['resources/read', 'This host does not support resources/read.'],
  ])('refuses %s with -32601', (method, message) => {
    expect(session().receive({ jsonrpc: '2.0', id: 7, method }).reply).toEqual({ jsonrpc: '2.0', id: 7, error: { code: -32601, message } });
  });
  it('sends notifications only once initialized, the input once and no partial input after it, nothing after teardown', () => {
    const s = session();
    expect(s.notify('ui/notifications/tool-input', { arguments: {} })).toBeNull();
    s.receive({ jsonrpc: '2.0', method: 'ui/notifications/initialized' });
    expect(s.notify('ui/notifications/tool-input-partial', { arguments: { a: 1 } })).not.toBeNull();
    expect(s.notify('ui/notifications/tool-input', { arguments: { a: 1 } })).toMatchObject({ method: 'ui/notifications/tool-input' });
    expect(s.notify('ui/notifications/tool-input', { arguments: { a: 2 } })).toBeNull();
    expect(s.notify('ui/notifications/tool-input-partial', { arguments: { a: 3 } })).toBeNull();
    expect(s.notify('ui/notifications/tool-result', { content: [] })).not.toBeNull();
    expect(s.notify('ui/resource-teardown', {})).not.toBeNull();
    expect(s.notify('ui/notifications/tool-result', { content: [] })).toBeNull();
    expect(s.receive({ jsonrpc: '2.0', id: 9, method: 'ui/initialize' })).toEqual({});
  });
  it('ignores what is not JSON-RPC 2.0', () => {
    expect(session().receive({ id: 1, method: 'ui/initialize' })).toEqual({});
    expect(session().receive('ui/initialize')).toEqual({});
  });
  it.each([
    ['one text part', { role: 'user', content: { type: 'text', text: ' Close LIN-12 ' } }, 'Close LIN-12'],
    ['a list of parts, pictures left out', { role: 'user', content: [{ type: 'text', text: 'a' }, { type: 'image', data: 'x' }, { type: 'text', text: 'b' }] }, 'a\n\nb'],
    ['no text', { role: 'user', content: [{ type: 'image', data: 'x' }, { type: 'text', text: '  ' }] }, null],
    ['no params', undefined, null],
    ['text that is not a string', { content: { type: 'text', text: 7 } }, null],
  ])('a ui/message of %s asks to say %j', (_, params, text) => {
    expect(messageText(params)).toBe(text);
  });
  it('a ui/message is cut to what the composer takes', () => {
    expect(messageText({ content: { type: 'text', text: 'x'.repeat(5_000) } })).toHaveLength(4_000);
  });
  it.each([
    ['after the head', '<!DOCTYPE html><html lang="en"><head><title>t</title></head><body></body></html>', '<!DOCTYPE html><html lang="en"><head><meta name="color-scheme" content="dark"><title>t</title></head><body></body></html>'],
    ['after the html tag without a head', '<!DOCTYPE html><html><body>x</body></html>', '<!DOCTYPE html><html><meta name="color-scheme" content="dark"><body>x</body></html>'],
    ['before a fragment', '<p>x</p>', '<meta name="color-scheme" content="dark"><p>x</p>'],
    ['not when the app declares its own', '<html><head><META NAME=color-scheme content="light"></head></html>', '<html><head><META NAME=color-scheme content="light"></head></html>'],
  ])('the page\'s colour scheme is declared %s', (_, html, out) => {
    expect(withColorScheme(html, 'dark')).toBe(out);
  });
});
