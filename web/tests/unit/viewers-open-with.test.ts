import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeIpc } from './fakeIpc';
import { resetBodyModeForTests } from '../../src/ipc/binary';
import { appsFor, canOpenElsewhere, copyVersion, openElsewhere } from '../../src/viewers/openWith';

describe('opening a document in another application', () => {
  beforeEach(() => resetBodyModeForTests());

  it('names the copy by the first 8 bytes of the SHA-256 of the file', async () => {
    // SHA-256 of "abc" begins ba7816bf8f01cfea.
    expect(await copyVersion(new TextEncoder().encode('abc').buffer as ArrayBuffer)).toBe('ba7816bf8f01cfea');
  });

  it.each([['Report.PDF', true], ['deck.pptx', true], ['notes.md', true], ['page.html', false], ['archive.zip', false]])('%s can be opened elsewhere: %s', (name, yes) => {
    expect(canOpenElsewhere(name, true)).toBe(yes);
    expect(canOpenElsewhere(name, false)).toBe(false);
  });

  it('copies, opens with the default application and says so once per file; the application list is asked once per type', async () => {
    let asked = 0;
    const fake = installFakeIpc({
      apps_for_file: () => (asked++ === 0 ? Promise.reject('app lookup failed: no bus') : []),
      cache_file_for_open: () => '/cache/open-in/f1/ba7816bf8f01cfea/brief.pdf',
      open_file_with: () => null,
    });
    await expect(appsFor('brief.pdf')).rejects.toBe('app lookup failed: no bus');
    expect(await appsFor('brief.pdf')).toEqual([]);
    expect(await appsFor('other.PDF')).toEqual([]);
    expect(asked).toBe(2);
    const bytes = new TextEncoder().encode('abc').buffer as ArrayBuffer;
    expect(await openElsewhere('f1', 'brief.pdf', bytes, null)).toEqual({ title: 'Opened a copy in Default app', detail: 'Changes there stay there — use Request edits, or drop the file back into the chat.' });
    expect(await openElsewhere('f1', 'brief.pdf', bytes, null)).toBeNull();
    const open = fake.calls.filter((c) => c.cmd === 'open_file_with').map((c) => c.args);
    expect(open).toEqual([{ path: '/cache/open-in/f1/ba7816bf8f01cfea/brief.pdf', appPath: null }, { path: '/cache/open-in/f1/ba7816bf8f01cfea/brief.pdf', appPath: null }]);
    const copy = fake.calls.find((c) => c.cmd === 'cache_file_for_open');
    expect(JSON.parse(decodeURIComponent(copy!.headers!['x-wendral-upload']))).toEqual({ artifactId: 'f1', version: 'ba7816bf8f01cfea', name: 'brief.pdf' });
  });
});
