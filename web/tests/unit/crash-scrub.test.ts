import { describe, expect, it } from 'vitest';
import { scrubEvent, scrubUrls } from '../../src/lib/scrub';

// The same cases the native reporter's scrubber passes.
describe('crash-report scrubbing', () => {
  it.each([
    ['request to http://127.0.0.1:8080/a/b?c=1 failed', 'request to http://127.0.0.1:8080/[redacted] failed'],
    ['(see https://localhost/a/b)', '(see https://localhost/[redacted])'],
    ['https://localhost:443, next', 'https://localhost:443, next'],
    ['xhttps://localhost/p', 'xhttps://localhost/[redacted]'],
    ['https://grüße/x', 'https://gr/[redacted]'],
    ['text ending in http://', 'text ending in http://'],
    ['no url here', 'no url here'],
    ['https://bob:secret@host.example/p', 'https://host.example/[redacted]'],
    ['https://bob:pa$s@h/x', 'https://h/[redacted]'],
    ['https://bob:p@ss@h/x y', 'https://h/[redacted] y'],
    ['https://token@h', 'https://h'],
    ['wss://relay.example/connect?ticket=abc123 closed', 'wss://relay.example/[redacted] closed'],
    ['ws://127.0.0.1:9/x, ftp://u:p@files.example/y', 'ws://127.0.0.1:9/[redacted], ftp://files.example/[redacted]'],
    ['a http://h/1 b https://k/2', 'a http://h/[redacted] b https://k/[redacted]'],
    ['[http://h/x] \'https://h/y\' "http://h/z"', '[http://h/[redacted]] \'https://h/[redacted]\' "http://h/[redacted]"'],
    ['http://h/a\u2028tail', 'http://h/[redacted]\u2028tail'],
    ['http://h/a\u00a0tail', 'http://h/[redacted]\u00a0tail'],
    ['http://h/a\ttail', 'http://h/[redacted]\ttail'],
    ['http://h?q=1', 'http://h/[redacted]'],
    ['://nothing', '://nothing'],
    ['failed to load wendral-artifact://localhost/artifact/0123abcd for Şule Öztürk.pdf', 'failed to load wendral-artifact://localhost/[redacted] for Şule Öztürk.pdf'],
  ])('%s', (input, output) => {
    expect(scrubUrls(input)).toBe(output);
    expect(scrubUrls(output)).toBe(output);
  });

  it('scrubs the message, the exception values, culprit and transaction of an event', () => {
    const event = scrubEvent({
      message: 'open https://api.example/v2/conversations/conv_1/files/f?x=1',
      culprit: 'wendral-app://localhost/chat/conv_1',
      exception: { values: [{ type: 'TypeError', value: 'fetch https://u:p@h.example/a failed' }] },
      logentry: { message: 'see http://h/p' },
    });
    expect(event).toEqual({
      message: 'open https://api.example/[redacted]',
      culprit: 'wendral-app://localhost/[redacted]',
      exception: { values: [{ type: 'TypeError', value: 'fetch https://h.example/[redacted] failed' }] },
      logentry: { message: 'see http://h/[redacted]' },
    });
  });
});
