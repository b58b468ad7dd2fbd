// The host side of an MCP app view's JSON-RPC over window messages: what
// the view may ask, what the host answers, and when the host may speak.

export const HOST_INFO = { name: 'wendral-desktop', version: '0.1.375' };
export const PROTOCOL_VERSION = '2025-06-18';

export const VIEW_METHODS = new Set(['ui/initialize', 'ui/notifications/initialized', 'ui/message', 'ui/update-model-context', 'ui/open-link', 'tools/call']);

export interface RpcMessage {
  jsonrpc: '2.0';
  id?: number | string;
  method?: string;
  params?: unknown;
}

export function isRpc(data: unknown): data is RpcMessage {
  return typeof data === 'object' && data !== null && (data as RpcMessage).jsonrpc === '2.0';
}

export interface HostContext {
  tool: unknown;
  theme: 'light' | 'dark';
  locale?: string;
}

type Reply = { jsonrpc: '2.0'; id: number | string; result: unknown } | { jsonrpc: '2.0'; id: number | string; error: { code: number; message: string } };

/** The host's session with one view: answers its requests and says when notifications may go out. */
export class McpAppSession {
  private initialized = false;
  private inputSent = false;
  private tornDown = false;

  constructor(private readonly context: HostContext) {}

  /** Handles one message of the view; answers the reply to post back, if any. */
  receive(message: unknown): { reply?: Reply; initialized?: boolean; event?: { method: string; params: unknown } } {
    if (this.tornDown || !isRpc(message) || typeof message.method !== 'string') return {};
    const { id, method } = message;
    if (method === 'ui/notifications/initialized') {
      this.initialized = true;
      return { initialized: true };
    }
    if (id === undefined) return VIEW_METHODS.has(method) ? { event: { method, params: message.params } } : {};
    if (method === 'ui/initialize') {
      return {
        reply: {
          jsonrpc: '2.0', id, result: {
            protocolVersion: PROTOCOL_VERSION, hostInfo: HOST_INFO, hostCapabilities: {},
            hostContext: { toolInfo: { tool: this.context.tool }, theme: this.context.theme, displayMode: 'inline', availableDisplayModes: ['inline'], platform: 'desktop', ...(this.context.locale ? { locale: this.context.locale } : {}) },
          },
        },
      };
    }
    if (method === 'tools/call') return { reply: { jsonrpc: '2.0', id, error: { code: -32601, message: 'This host does not run tools on a view\'s behalf.' } } };
    if (method === 'ui/message' || method === 'ui/update-model-context' || method === 'ui/open-link') {
      return { reply: { jsonrpc: '2.0', id, result: {} }, event: { method, params: message.params } };
    }
    return { reply: { jsonrpc: '2.0', id, error: { code: -32601, message: `This host does not support ${method}.` } } };
  }

  /** A host notification, or null when it may not be sent now. */
  notify(method: 'ui/notifications/tool-input-partial' | 'ui/notifications/tool-input' | 'ui/notifications/tool-result' | 'ui/notifications/tool-cancelled' | 'ui/resource-teardown', params: unknown): RpcMessage | null {
    if (!this.initialized || this.tornDown) return null;
    if (method === 'ui/notifications/tool-input') {
      if (this.inputSent) return null;
      this.inputSent = true;
    }
    if (method === 'ui/notifications/tool-input-partial' && this.inputSent) return null;
    if (method === 'ui/resource-teardown') this.tornDown = true;
    return { jsonrpc: '2.0', method, params };
  }
}

/**
 * The text a view's "ui/message" asks to say: its text content parts joined
 * by blank lines (content is one part or a list of them), or null when it
 * carries no text. Cut to what the composer takes at once.
 */
export function messageText(params: unknown, max = 4_000): string | null {
  if (typeof params !== 'object' || params === null) return null;
  const content = (params as { content?: unknown }).content;
  const parts = Array.isArray(content) ? content : [content];
  const texts = parts
    .filter((p): p is { type: 'text'; text: string } => typeof p === 'object' && p !== null && (p as { type?: unknown }).type === 'text' && typeof (p as { text?: unknown }).text === 'string')
    .map((p) => p.text.trim())
    .filter((t) => t !== '');
  if (texts.length === 0) return null;
  const text = texts.join('\n\n');
  return text.length > max ? text.slice(0, max) : text;
}

/**
 * The app's document with the page's colour scheme declared, unless it
 * declares its own: a frame whose document keeps the default (light) scheme
 * inside a dark page is painted on an opaque white backdrop, so an app that
 * sets no background of its own would stand as a white box in the dark theme.
 */
export function withColorScheme(html: string, scheme: 'light' | 'dark'): string {
  if (/<meta\b[^>]*\bname\s*=\s*["']?color-scheme\b/i.test(html)) return html;
  const meta = `<meta name="color-scheme" content="${scheme}">`;
  const head = /<head\b[^>]*>/i.exec(html) ?? /<html\b[^>]*>/i.exec(html) ?? /<!doctype\b[^>]*>/i.exec(html);
  if (!head) return meta + html;
  const at = head.index + head[0].length;
  return html.slice(0, at) + meta + html.slice(at);
}
