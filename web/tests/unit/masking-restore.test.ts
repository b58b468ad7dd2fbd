import { beforeEach, describe, expect, it } from 'vitest';
import { forgetVaults, rememberVault, restoreText, useMaskingCommandsForTests } from '../../src/masking/restore';
import type { MaskingCommands } from '../../src/masking/commands';

const calls: Array<{ vaultId: string; text: string }> = [];
let vaultAlive = true;
const core = {
  unmaskText: async (vaultId: string, text: string) => {
    calls.push({ vaultId, text });
    if (!vaultAlive) throw 'no such vault';
    return { text: text.replace('[KISI_1]', 'Şule Öztürk').replace('[TCKN_1]', '10000000146'), unresolved: 0, restored: 1 };
  },
} as unknown as MaskingCommands;

beforeEach(() => {
  calls.length = 0;
  vaultAlive = true;
  forgetVaults();
  useMaskingCommandsForTests(core);
});

describe('restoring names in replies', () => {
  it('a conversation with a vault shows the real names, asking the core once per text', async () => {
    rememberVault(['conv_local', 'conv_server'], 'vault_1');
    expect(await restoreText('conv_server', 'I wrote to [KISI_1] about [TCKN_1].')).toBe('I wrote to Şule Öztürk about 10000000146.');
    expect(await restoreText('conv_local', 'I wrote to [KISI_1] about [TCKN_1].')).toBe('I wrote to Şule Öztürk about 10000000146.');
    expect(calls).toEqual([{ vaultId: 'vault_1', text: 'I wrote to [KISI_1] about [TCKN_1].' }]);
  });

  it.each([
    ['a conversation without a vault', 'conv_other', 'Hello [KISI_1]'],
    ['a text without placeholders', 'conv_local', 'Hello there [not one]'],
  ])('%s is shown as it is, without asking the core', async (_name, conv, text) => {
    rememberVault(['conv_local'], 'vault_1');
    expect(await restoreText(conv, text)).toBe(text);
    expect(calls).toEqual([]);
  });

  it('an ended vault leaves the placeholders; sign-out forgets the vaults', async () => {
    rememberVault(['conv_local'], 'vault_1');
    vaultAlive = false;
    expect(await restoreText('conv_local', 'Hi [KISI_1]')).toBe('Hi [KISI_1]');
    vaultAlive = true;
    forgetVaults();
    expect(await restoreText('conv_local', 'Hi [KISI_1]')).toBe('Hi [KISI_1]');
    expect(calls.length).toBe(1);
  });
});
