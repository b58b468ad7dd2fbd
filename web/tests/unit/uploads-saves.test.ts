import { afterEach, describe, expect, it } from 'vitest';
import { installFakeIpc } from './fakeIpc';
import { saveChatFile, typedBlob, widthArg } from '../../src/uploads/saves';
import { resetBodyModeForTests } from '../../src/ipc/binary';

let uninstall: (() => unknown) | null = null;
afterEach(() => {
  uninstall?.();
  uninstall = null;
  resetBodyModeForTests();
});

describe('downloads', () => {
  it.each([[120.4, { width: 120 }], [0, {}], [-5, {}], [Number.NaN, {}], [undefined, {}]])('width %s is sent as %j', (w, arg) => expect(widthArg(w)).toEqual(arg));

  it.each([
    [[0xff, 0xd8, 0xff, 0xe0], 'image/png', true, 'image/jpeg'],
    [[0xff, 0xd8, 0xff, 0xe0], 'image/png', false, 'image/png'],
    [[0x89, 0x50, 0x4e, 0x47], 'image/png', true, 'image/png'],
    [[0x25, 0x50], undefined, false, 'application/octet-stream'],
  ])('bytes %j of type %s (scaled: %s) make a %s blob', (bytes, type, scaled, out) => {
    expect(typedBlob(new Uint8Array(bytes).buffer, type, scaled).type).toBe(out);
  });
});

describe('saving a chat file', () => {
  const table = (saveAnswer: () => unknown) => {
    const fake = installFakeIpc({
      chat_save_file: saveAnswer,
      chat_download_file: () => new Uint8Array([1, 2, 3]).buffer,
      save_bytes_file: () => true,
      ipc_raw_body_probe: () => true,
    });
    uninstall = fake.uninstall;
    return fake;
  };
  it.each([
    ['saved', () => true, 'saved', ['chat_save_file']],
    ['cancelled', () => false, 'cancelled', ['chat_save_file']],
    ['a missing command falls back to the bytes', () => { throw 'Command chat_save_file not found'; }, 'saved', ['chat_save_file', 'chat_download_file', 'save_bytes_file']],
    ['a refused command falls back too', () => { throw 'Command chat_save_file not allowed by ACL'; }, 'saved', ['chat_save_file', 'chat_download_file', 'save_bytes_file']],
  ])('%s', async (_name, answer, outcome, cmds) => {
    const fake = table(answer);
    expect(await saveChatFile('conv_1', 'fil_1', 'report.pdf')).toBe(outcome);
    expect(fake.calls.map((c) => c.cmd).filter((c) => c !== 'ipc_raw_body_probe')).toEqual(cmds);
  });

  it('another failure is an error, not a fallback', async () => {
    table(() => { throw 'disk full'; });
    await expect(saveChatFile('c', 'f', 'x.pdf')).rejects.toBe('disk full');
  });
});
