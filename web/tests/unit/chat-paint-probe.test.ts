import { afterEach, describe, expect, it } from 'vitest';
import { installPaintProbe, meanWaitFrames } from '../../src/chat/paintProbe';
import { installTransport, transport, type ChatTransport } from '../../src/chat/transport';

describe('paint probe', () => {
  it.each([
    ['every token shown by the first frame after it', [[1, 1], [2, 2]], [[10, 2], [20, 2]], 0],
    ['a token shown one frame late', [[1, 1]], [[10, 0], [20, 1]], 1],
    ['a token arriving after a frame waits from the next one', [[15, 1]], [[10, 0], [20, 1]], 0],
    ['two tokens, the second two frames late', [[1, 1], [2, 2]], [[10, 1], [20, 1], [30, 2]], 1],
    ['never shown: counted up to the last frame', [[1, 1]], [[10, 0], [20, 0], [30, 0]], 2],
    ['no tokens', [], [[10, 0]], 0],
  ] as Array<[string, Array<[number, number]>, Array<[number, number]>, number]>)('%s', (_name, arrivals, paints, expected) => {
    expect(meanWaitFrames(arrivals, paints)).toBe(expected);
  });

  let previous: ChatTransport | null = null;
  afterEach(() => {
    if (previous) installTransport(previous);
    previous = null;
  });

  it('watches only the benchmark turn; other calls reach the transport untouched', async () => {
    const seen: Array<{ cmd: string; options: unknown }> = [];
    const posts: string[] = [];
    previous = installTransport({
      ...transport(),
      stream: async (cmd, options) => void seen.push({ cmd, options }),
      post: async <T,>(path: string) => { posts.push(path); return {} as T; },
    });
    installPaintProbe();
    const plain = { args: { body: { text: 'hello /bench-paint 1 1' } }, onFrame: () => {}, onClose: () => {} };
    await transport().stream('chat_stream', plain);
    const replay = { args: { body: { text: '/bench-paint 1 0' } }, onFrame: () => {}, onClose: () => {} };
    await transport().stream('chat_run_replay', replay);
    const frames: unknown[] = [];
    const bench = { args: { body: { text: '/bench-paint 1 0' } }, onFrame: (f: unknown) => void frames.push(f), onClose: () => {} };
    await transport().stream('chat_stream', bench);
    expect(seen[0].options).toBe(plain);
    expect(seen[1].options).toBe(replay);
    const wrapped = seen[2].options as typeof bench;
    expect(wrapped).not.toBe(bench);
    wrapped.onFrame({ kind: 'token', data: { text: 'w0 ' } });
    expect(frames).toEqual([{ kind: 'token', data: { text: 'w0 ' } }]);
    expect(posts).toEqual([]);
  });
});
