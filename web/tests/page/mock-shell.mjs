// A mock of the native layer for page tests: the page-side API injected by
// an init script, with every call answered here in Node. One MockShell is one
// client process: its windows share the token store, the key-value store,
// the device id and the event bus. The ACL of each window label is enforced.
import { FakeCloud } from './fake-cloud.mjs';

export const DEV_CLOUD = 'http://127.0.0.1:4599';

export const MENUBAR_COMMANDS = new Set([
  'auth_refresh_token_get', 'auth_status', 'auth_token_clear', 'auth_token_persist', 'auth_token_restore', 'device_id_elect',
  'gateway_init', 'gateway_request', 'gateway_set_auth', 'hide_menubar_window', 'inbox_subscribe', 'inbox_unsubscribe', 'present_main_window',
]);
const MENUBAR_PLUGINS = ['plugin:log|', 'plugin:notification|', 'plugin:store|', 'plugin:event|'];

function pageScript({ label, devCloud, startHint }) {
  return `(() => {
  const label = ${JSON.stringify(label)};
  window.__WENDRAL_DEV_CLOUD__ = ${JSON.stringify(devCloud)};
  ${startHint ? `window.__WENDRAL_START__ = Object.freeze(${JSON.stringify(startHint)});` : ''}
  const channels = new Map();
  let nextChannel = 1;
  class Channel {
    constructor(onmessage) { this.id = nextChannel++; this.onmessage = onmessage || (() => {}); this.onclose = null; channels.set(this.id, this); }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }
  const listeners = new Map();
  function b64(bytes) { let s = ''; for (const b of bytes) s += String.fromCharCode(b); return btoa(s); }
  function encode(args) {
    if (args === undefined) return {};
    if (args instanceof ArrayBuffer) return { __bytes: b64(new Uint8Array(args)) };
    if (ArrayBuffer.isView(args)) return { __bytes: b64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    if ((typeof Blob !== 'undefined' && args instanceof Blob) || (typeof FormData !== 'undefined' && args instanceof FormData)) {
      throw new TypeError('Blob, File and FormData bodies are refused');
    }
    return JSON.parse(JSON.stringify(args));
  }
  async function invoke(cmd, args, options) {
    const answer = await window.__mockNative({ cmd, args: encode(args), headers: (options && options.headers) || {} });
    if (answer.ok) return answer.value;
    throw answer.error;
  }
  window.__mockFrame = (id, frame) => { const c = channels.get(id); if (c) c.onmessage(frame); };
  window.__mockClose = (id) => { const c = channels.get(id); channels.delete(id); if (c && c.onclose) c.onclose(); };
  window.__mockEvent = (event, payload) => {
    for (const [, entry] of listeners) if (entry.event === event) { try { entry.handler({ event, payload, id: entry.id }); } catch (e) { console.error(e); } }
  };
  let nextListener = 1;
  const api = {
    invoke,
    Channel,
    listen: async (event, handler) => { const id = nextListener++; listeners.set(id, { event, handler, id }); return () => listeners.delete(id); },
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
    emitTo: (target, event, payload) => invoke('plugin:event|emit_to', { target, event, payload }),
    window: Object.freeze(label === null ? {} : { label }),
    transport: 'ipc',
  };
  window.__WENDRAL__ = Object.freeze(api);
})();`;
}

export class MockShell {
  constructor(context, options = {}) {
    this.context = context;
    this.cloud = options.cloud ?? new FakeCloud();
    this.devCloud = options.devCloud ?? DEV_CLOUD;
    // The native first-paint hint: true gives what the client gives (whether
    // "session.bin" holds a session when the window opens), an object that
    // hint as it is.
    this.startHint = options.startHint ?? false;
    this.calls = []; // { label, cmd, args, headers }
    this.refusals = [];
    this.windows = new Map(); // page -> label
    this.tokens = { token: null, refreshToken: null };
    this.sealed = null; // what "session.bin" holds
    this.deviceId = null;
    this.gateway = null;
    this.stores = new Map(); // file -> Map
    this.overrides = new Map(); // cmd -> (args, label) => value (throws to reject)
    this.streams = []; // chat-family streams: { cmd, args, send(kind, data), end() }
    this.onStream = null; // (stream) => void, scripts each new chat-family or thread stream
    this.onLiveStream = null; // (stream) => void, scripts each new inbox or space stream
    this.ready = context.exposeBinding('__mockNative', ({ page }, request) => this.handle(page, request));
  }

  store(file = 'app-state.json') {
    if (!this.stores.has(file)) this.stores.set(file, new Map());
    return this.stores.get(file);
  }

  /** Signs `email` in as a previous run would have left it: sealed tokens and snapshots. */
  seedSession(email) {
    const issued = this.cloud.issue(email);
    this.sealed = { token: issued.token, refreshToken: issued.refreshToken };
    this.store().set('auth.tokenExpiresAt', issued.tokenExpiresAt);
    return issued;
  }

  async openWindow(label, url, baseUrl, { waitUntil = 'load' } = {}) {
    await this.ready;
    const page = await this.context.newPage();
    this.windows.set(page, label);
    page.on('pageerror', (e) => (this.pageErrors ??= []).push(String(e)));
    const startHint = this.startHint === true ? { storedSession: this.sealed !== null } : this.startHint || null;
    await page.addInitScript({ content: pageScript({ label, devCloud: this.devCloud, startHint }) });
    await page.goto(new URL(url, baseUrl).href, { waitUntil });
    return page;
  }

  named(cmd, label) {
    return this.calls.filter((c) => c.cmd === cmd && (label === undefined || c.label === label));
  }

  cloudPaths(label) {
    return this.named('gateway_request', label).map((c) => `${c.args.method} ${c.args.host} ${c.args.path}`);
  }

  allowed(label, cmd) {
    if (label !== 'menubar') return true;
    return MENUBAR_COMMANDS.has(cmd) || MENUBAR_PLUGINS.some((p) => cmd.startsWith(p));
  }

  async handle(page, { cmd, args, headers }) {
    const label = this.windows.get(page) ?? 'main';
    this.calls.push({ label, cmd, args, headers });
    if (!this.allowed(label, cmd)) {
      this.refusals.push({ label, cmd });
      return { ok: false, error: `Command ${cmd} not allowed by ACL` };
    }
    try {
      const override = this.overrides.get(cmd);
      const value = override ? await override(args, label) : await this.command(page, label, cmd, args);
      return { ok: true, value: value === undefined ? null : value };
    } catch (error) {
      return { ok: false, error: error instanceof Error ? error.message : error };
    }
  }

  /** A scripted stream: the command answers when the script (or an unsubscribe) ends it, then its channel closes. */
  async stream(page, cmd, args) {
    const id = Number(String(args.onFrame).split(':')[1]);
    let finish;
    const finished = new Promise((resolve) => (finish = resolve));
    const st = {
      cmd, args, frames: [], ended: false,
      send: async (kind, data = {}) => st.sendFrame({ kind, data }),
      // A frame as the core writes it ({kind, data} or, for thread and space streams, {type, data}).
      sendFrame: async (frame) => {
        if (st.ended) return;
        st.frames.push(frame.kind ?? frame.type);
        await page.evaluate(([i, f]) => window.__mockFrame(i, f), [id, frame]).catch(() => undefined);
      },
      end: () => {
        if (st.ended) return;
        st.ended = true;
        finish();
      },
    };
    this.streams.push(st);
    // The inbox and space streams have their own script hook, so the chat
    // tests' queues of turn scripts see only the streams they script.
    const hook = cmd === 'inbox_subscribe' || cmd === 'space_stream_subscribe' ? this.onLiveStream : this.onStream;
    if (hook) Promise.resolve().then(() => hook(st)).catch((e) => (this.pageErrors ??= []).push(String(e)));
    await finished;
    setTimeout(() => void page.evaluate((i) => window.__mockClose(i), id).catch(() => undefined), 5);
    return null;
  }

  async broadcast(event, payload, only) {
    for (const [page, label] of this.windows) {
      if (only !== undefined && label !== only) continue;
      if (page.isClosed()) continue;
      await page.evaluate(([e, p]) => window.__mockEvent(e, p), [event, payload]).catch(() => undefined);
    }
  }

  async command(page, label, cmd, args) {
    switch (cmd) {
      case 'plugin:event|emit':
        void this.broadcast(args.event, args.payload);
        return null;
      case 'plugin:event|emit_to':
        void this.broadcast(args.event, args.payload, args.target);
        return null;
      case 'plugin:log|log':
        return null;
      case 'plugin:store|load':
        this.store(args.path);
        return args.path === 'app-state.json' ? 1 : 2;
      case 'plugin:store|get': return this.store(args.rid === 1 ? 'app-state.json' : 'other').get(args.key) ?? null;
      case 'plugin:store|set': this.store(args.rid === 1 ? 'app-state.json' : 'other').set(args.key, args.value); return null;
      case 'plugin:store|delete': this.store(args.rid === 1 ? 'app-state.json' : 'other').delete(args.key); return null;
      case 'plugin:store|save': return null;
      case 'plugin:deep-link|get_current': return null;
      case 'plugin:window|minimize': case 'plugin:window|toggle_maximize': case 'plugin:window|close': case 'plugin:window|start_dragging':
        return null;
      case 'plugin:window|is_maximized': return false;
      case 'plugin:window|is_focused': return true;
      case 'host_os': return 'linux';
      case 'device_id_elect':
        this.deviceId ??= args.candidate;
        return this.deviceId;
      case 'gateway_init': {
        for (const url of [args.authUrl, args.apiUrl]) {
          const u = new URL(url);
          if (u.hostname !== '127.0.0.1' && u.hostname !== 'localhost') throw { kind: 'invalid_argument', message: `upstream host not allowed: ${u.hostname}` };
        }
        if (this.gateway && (this.gateway.authUrl !== args.authUrl || this.gateway.apiUrl !== args.apiUrl)) {
          throw { kind: 'invalid_argument', message: 'gateway origin already configured; refusing to repoint' };
        }
        this.gateway = { authUrl: args.authUrl, apiUrl: args.apiUrl, deviceId: args.deviceId };
        return null;
      }
      case 'gateway_set_auth': this.tokens.token = args.token ?? null; return null;
      case 'auth_token_persist':
        this.tokens = { token: args.token, refreshToken: args.refreshToken ?? null };
        this.sealed = { ...this.tokens };
        return null;
      case 'auth_token_restore':
        if (!this.sealed) return false;
        this.tokens = { ...this.sealed };
        return true;
      case 'auth_token_clear':
        this.tokens = { token: null, refreshToken: null };
        this.sealed = null;
        return null;
      case 'auth_refresh_token_get': return this.tokens.refreshToken;
      case 'auth_status': return { hasToken: this.tokens.token !== null };
      case 'gateway_request': {
        if (!this.gateway) throw { kind: 'not_initialized' };
        const answer = this.cloud.handle({ ...args, bearer: this.tokens.token });
        const text = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body);
        if (answer.status < 200 || answer.status >= 300) throw { kind: 'http', status: answer.status, body: text };
        return answer.text ? text : answer.body;
      }
      case 'chat_stream': case 'chat_thread_subscribe': case 'chat_run_replay':
        return this.stream(page, cmd, args);
      case 'chat_stream_unsubscribe': case 'thread_stream_unsubscribe': case 'space_stream_unsubscribe': case 'inbox_unsubscribe':
        for (const st of this.streams) if (st.args.subId === args.subId) st.end();
        return null;
      case 'thread_stream_subscribe': case 'space_stream_subscribe': case 'inbox_subscribe':
        return this.stream(page, cmd, args);
      case 'present_main_window': case 'hide_menubar_window': return null;
      case 'ipc_raw_body_probe': return true;
      default:
        throw `Command ${cmd} not found`;
    }
  }
}
