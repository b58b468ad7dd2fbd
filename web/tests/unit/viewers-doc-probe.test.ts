import { afterEach, describe, expect, it } from 'vitest';
import { installDocProbe, watchFirstPage, type DocFigures } from '../../src/viewers/docProbe';
import { installTransport, transport, type ChatTransport } from '../../src/chat/transport';
import { benchMark } from '../../src/lib/benchMarks';

const frame = () => new Promise((r) => requestAnimationFrame(r));

describe('document probe', () => {
  afterEach(() => document.body.replaceChildren());

  it('times from the ask to the frame after page 1 is drawn, with the stages seen and the marks made on the way', async () => {
    const root = document.createElement('div');
    document.body.append(root);
    benchMark('before the ask');
    const figures = await new Promise<DocFigures>((resolve) => watchFirstPage('art_x', () => {
      root.innerHTML = '<div data-slot="artifact-page"><div data-slot="doc-panel-loading"></div></div>';
      void (async () => {
        await frame();
        benchMark('bytes-arrived');
        root.innerHTML = '<div data-slot="artifact-page"><div data-slot="pdf-viewer" data-pages="100"><div data-slot="pdf-pages"><div data-page="1"></div></div></div></div>';
        await frame();
        await frame();
        root.querySelector('[data-page="1"]')!.setAttribute('data-drawn', 'true');
      })();
    }, resolve, { root }));
    benchMark('after the run');
    expect(figures).toMatchObject({ probe: 'pdf-first-page', artifactId: 'art_x', pages: 100 });
    expect(figures.marks.map(([name]) => name)).toEqual(['bytes-arrived']);
    const { route, loading, open, pageShell, drawn } = figures.stages;
    expect(loading).toBe(route);
    expect(open).toBe(pageShell);
    expect(open).toBeGreaterThanOrEqual(figures.marks[0][1]);
    expect(drawn).toBeGreaterThanOrEqual(open);
    expect(Math.round(figures.ms!)).toBeGreaterThanOrEqual(drawn);
    expect(figures.stages).not.toHaveProperty('opening');
  });

  it('posts no time when page 1 is not drawn within its limit', async () => {
    const root = document.createElement('div');
    document.body.append(root);
    const figures = await new Promise<DocFigures>((resolve) => watchFirstPage('art_x', () => {
      root.innerHTML = '<div data-slot="pdf-viewer"><div data-slot="pdf-pages"><div data-page="1"></div></div></div>';
    }, resolve, { root, limitMs: 30 }));
    expect(figures.ms).toBeNull();
    expect(figures.pages).toBeNull();
    expect(figures.stages).toHaveProperty('opening');
  });

  let previous: ChatTransport | null = null;
  afterEach(() => {
    if (previous) installTransport(previous);
    previous = null;
  });

  it('wraps only the benchmark turn, and hands its close on', async () => {
    const seen: Array<{ cmd: string; options: unknown }> = [];
    previous = installTransport({ ...transport(), stream: async (cmd, options) => void seen.push({ cmd, options }) });
    installDocProbe();
    const call = (text: string) => ({ args: { body: { text } }, onFrame: () => {}, onClose: () => {} });
    const untouched: Array<[string, ReturnType<typeof call>]> = [
      ['chat_stream', call('hello /bench-doc art_x')],
      ['chat_stream', call('/bench-doc art x')],
      ['chat_stream', call('/bench-doc ../x')],
      ['chat_run_replay', call('/bench-doc art_x')],
    ];
    for (const [cmd, options] of untouched) await transport().stream(cmd as 'chat_stream', options);
    expect(seen.map((s) => s.options)).toEqual(untouched.map(([, o]) => o));
    expect(seen.every((s, i) => s.options === untouched[i][1])).toBe(true);

    const closed: unknown[] = [];
    const bench = { ...call('/bench-doc art_x'), onClose: (e?: Error) => void closed.push(e) };
    await transport().stream('chat_stream', bench);
    const wrapped = seen.at(-1)!.options as typeof bench;
    expect(wrapped).not.toBe(bench);
    const failure = new Error('cut');
    wrapped.onClose(failure);
    expect(closed).toEqual([failure]);
  });
});
