import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const reports: Array<{ message: string; tags: Record<string, string> }> = [];
vi.mock('../../src/lib/crash', () => ({
  captureWarning: (message: string, tags: Record<string, string>) => reports.push({ message, tags }),
}));

import {
  asArrayBuffer, BASE64_ENVELOPE_KEY, classifyUploadFailure, invokeBinary, ipcBodyMode, resetBodyModeForTests, sizeBucket, uploadHeaders,
} from '../../src/ipc/binary';
import { chatFamilyCall, openFrameChannel, subscribeInbox, unsubscribeScope } from '../../src/ipc/streams';
import { GatewayError, normalizeCommandError } from '../../src/gateway/errors';
import { clearHooks, installHooks } from '../../src/gateway/hooks';
import { FakeChannel, installFakeIpc } from './fakeIpc';

let fake: ReturnType<typeof installFakeIpc>;
afterEach(() => {
  fake?.uninstall();
  resetBodyModeForTests();
  reports.length = 0;
  clearHooks();
});

describe('invokeBinary', () => {
  const bytes = new Uint8Array([0, 1, 2, 250, 255]);
  const meta = uploadHeaders({ filename: 'ä b.png', contentType: 'image/png' });

  it('sends raw bytes with the metadata header, probing before and after', async () => {
    fake = installFakeIpc({ ipc_raw_body_probe: () => true, members_upload_avatar: () => ({ ok: 1 }) });
    expect(await invokeBinary('members_upload_avatar', bytes, meta)).toEqual({ ok: 1 });
    expect(fake.calls.map((c) => c.cmd)).toEqual(['ipc_raw_body_probe', 'members_upload_avatar', 'ipc_raw_body_probe']);
    const sent = fake.calls[1];
    expect(sent.args).toBeInstanceOf(Uint8Array);
    expect([...(sent.args as Uint8Array)]).toEqual([...bytes]);
    expect(JSON.parse(decodeURIComponent(sent.headers!['x-wendral-upload']))).toEqual({ filename: 'ä b.png', contentType: 'image/png' });
    expect(ipcBodyMode()).toBe('raw');
  });

  it('a rejected probe keeps raw mode', async () => {
    fake = installFakeIpc({
      ipc_raw_body_probe: () => {
        throw 'Command ipc_raw_body_probe not allowed by ACL';
      },
      save_bytes_file: () => null,
    });
    await invokeBinary('save_bytes_file', bytes, {});
    expect(fake.named('save_bytes_file')[0].args).toBeInstanceOf(Uint8Array);
    expect(ipcBodyMode()).toBe('raw');
    expect(reports).toHaveLength(0);
  });

  it('one false probe switches every later call to base64 without probing, reported once', async () => {
    fake = installFakeIpc({ ipc_raw_body_probe: () => false, save_bytes_file: () => null });
    await invokeBinary('save_bytes_file', bytes, meta);
    await invokeBinary('save_bytes_file', bytes, meta);
    expect(fake.named('ipc_raw_body_probe')).toHaveLength(1);
    for (const call of fake.named('save_bytes_file')) {
      expect(call.args).toEqual({ [BASE64_ENVELOPE_KEY]: btoa(String.fromCharCode(...bytes)) });
      expect(call.headers).toEqual(meta);
    }
    expect(reports).toEqual([{ message: 'ipc_custom_protocol_fallback', tags: { ipc_fallback_seen_by: 'probe' } }]);
  });

  it('a false probe after a raw send names the command and size bucket', async () => {
    let probes = 0;
    fake = installFakeIpc({ ipc_raw_body_probe: () => probes++ === 0, chat_upload_attachment: () => { throw { kind: 'http', status: 500, body: '' }; } });
    await expect(invokeBinary('chat_upload_attachment', bytes, {})).rejects.toEqual({ kind: 'http', status: 500, body: '' });
    expect(ipcBodyMode()).toBe('fallback');
    expect(reports[0].tags).toEqual({
      ipc_fallback_seen_by: 'during_raw_send', ipc_fallback_during_command: 'chat_upload_attachment', ipc_fallback_during_size_bucket: '<1MB',
    });
  });
});

describe('byte results and failure classes', () => {
  it('asArrayBuffer keeps buffers, copies views, converts number arrays and refuses the rest', () => {
    const buffer = new Uint8Array([1, 2, 3]).buffer;
    expect(asArrayBuffer(buffer)).toBe(buffer);
    const view = new Uint8Array([9, 8, 7, 6]).subarray(1, 3);
    expect([...new Uint8Array(asArrayBuffer(view))]).toEqual([8, 7]);
    expect(ipcBodyMode()).toBe('raw');
    expect([...new Uint8Array(asArrayBuffer([255, 0, 17]))]).toEqual([255, 0, 17]);
    expect(ipcBodyMode()).toBe('fallback');
    expect(reports.map((r) => r.tags.ipc_fallback_seen_by)).toEqual(['response']);
    expect(() => asArrayBuffer(null)).toThrow('expected file bytes from the shell, got null');
    expect(() => asArrayBuffer('abc')).toThrow('expected file bytes from the shell, got string');
  });

  it.each([
    [100, '<1MB'], [1_048_575, '<1MB'], [1_048_576, '1-5MB'], [5 * 1_048_576, '5-20MB'], [20 * 1_048_576, '20-64MB'], [64 * 1_048_576, '>64MB'],
  ])('sizeBucket(%d) = %s', (n, label) => expect(sizeBucket(n)).toBe(label));

  it.each([
    [new GatewayError({ kind: 'http', status: 413, body: '' }), { reason: 'too_large', kind: 'http', status: 413 }],
    [{ kind: 'http', status: 401, body: '' }, { reason: 'signed_out', kind: 'http', status: 401 }],
    [{ kind: 'http', status: 415, body: '' }, { reason: 'refused', kind: 'http', status: 415 }],
    [{ kind: 'http', status: 502, body: '' }, { reason: 'server', kind: 'http', status: 502 }],
    [{ kind: 'network', message: 'x' }, { reason: 'network', kind: 'network' }],
    [{ kind: 'serialization', message: 'x' }, { reason: 'app', kind: 'serialization' }],
    [new Error('x'), { reason: 'unknown', kind: 'unknown' }],
  ])('classifyUploadFailure %#', (error, expected) => expect(classifyUploadFailure(error)).toEqual(expected));

  it('normalizeCommandError', () => {
    const e = new Error('x');
    expect(normalizeCommandError(e)).toBe(e);
    expect(normalizeCommandError({ kind: 'network', message: 'down' })).toBeInstanceOf(GatewayError);
    expect(normalizeCommandError('Command x not allowed by ACL').message).toBe('Command x not allowed by ACL');
  });
});

describe('stream calls', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a drained channel closes at once; frames arrive in order', async () => {
    const frames: unknown[] = [];
    fake = installFakeIpc({
      chat_stream: async (args) => {
        const ch = (args as { onFrame: FakeChannel }).onFrame;
        ch.onmessage({ kind: 'token', n: 1 });
        ch.onmessage({ kind: 'done' });
        ch.onclose?.();
        return null;
      },
    });
    const onClose = vi.fn();
    await chatFamilyCall('chat_stream', { args: { body: { text: 'hi' } }, onFrame: (f) => frames.push(f), onClose });
    expect(frames).toEqual([{ kind: 'token', n: 1 }, { kind: 'done' }]);
    expect(onClose).toHaveBeenCalledWith();
    const args = fake.named('chat_stream')[0].args as Record<string, unknown>;
    expect(typeof args.subId).toBe('string');
    expect(JSON.parse(JSON.stringify(args)).onFrame).toMatch(/^__CHANNEL__:\d+$/);
  });

  it('a channel that never ends closes 5,000 ms after the command resolves', async () => {
    fake = installFakeIpc({ chat_run_replay: async () => null });
    const onClose = vi.fn();
    const done = chatFamilyCall('chat_run_replay', { args: { runId: 'r' }, onFrame: () => undefined, onClose });
    await vi.advanceTimersByTimeAsync(4_999);
    expect(onClose).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a scope unsubscribed while the refresh is pending closes without calling chat_stream', async () => {
    let release!: () => void;
    installHooks({ beforeRequest: () => new Promise<void>((r) => (release = r)) });
    fake = installFakeIpc({ chat_stream: async () => null, chat_stream_unsubscribe: () => null });
    const onClose = vi.fn();
    const done = chatFamilyCall('chat_stream', { args: {}, scope: 'conv_1', onFrame: () => undefined, onClose });
    await vi.advanceTimersByTimeAsync(0);
    unsubscribeScope('conv_1');
    release();
    await done;
    expect(fake.named('chat_stream')).toHaveLength(0);
    expect(onClose).toHaveBeenCalledWith();
  });

  it('a rejected stream call closes with the normalised error', async () => {
    fake = installFakeIpc({});
    const onClose = vi.fn();
    await chatFamilyCall('chat_thread_subscribe', { args: {}, onFrame: () => undefined, onClose });
    expect(onClose.mock.calls[0][0].message).toBe('Command chat_thread_subscribe not allowed by ACL');
  });

  it('inbox: unsubscribe works once and later frames are dropped', async () => {
    let channel!: FakeChannel;
    let finish!: () => void;
    fake = installFakeIpc({
      inbox_subscribe: (args) => {
        channel = (args as { onFrame: FakeChannel }).onFrame;
        return new Promise((r) => (finish = () => r(null)));
      },
      inbox_unsubscribe: () => null,
    });
    const frames: unknown[] = [];
    const onClose = vi.fn();
    const sub = subscribeInbox((f) => frames.push(f), onClose);
    await vi.advanceTimersByTimeAsync(0);
    channel.onmessage({ kind: 'created' });
    sub.unsubscribe();
    sub.unsubscribe();
    channel.onmessage({ kind: 'late' });
    finish();
    await sub.done;
    expect(frames).toEqual([{ kind: 'created' }]);
    expect(fake.named('inbox_unsubscribe')).toHaveLength(1);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('openFrameChannel without a clean-up resolves drained at once', async () => {
    class Bare { onmessage = () => undefined; toJSON() { return '__CHANNEL__:1'; } }
    fake = installFakeIpc({});
    (globalThis as unknown as { __WENDRAL__: { Channel: unknown } }).__WENDRAL__.Channel = Bare;
    const { drained } = openFrameChannel(() => undefined);
    await expect(drained).resolves.toBeUndefined();
  });
});
