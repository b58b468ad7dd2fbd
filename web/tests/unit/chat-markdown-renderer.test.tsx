import { act, Component, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The renderer module as the loader sees it: its first `failNext` imports fail.
let failNext = 0;
let imports = 0;
const mockRenderer = () => {
  imports += 1;
  if (failNext > 0) {
    failNext -= 1;
    throw new Error('chunk failed');
  }
  return { default: ({ text }: { text: string }) => <div data-slot="chat-markdown">{text}</div> };
};

class Boundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    return this.state.failed ? <p>failed</p> : this.props.children;
  }
}

async function fresh() {
  vi.resetModules();
  imports = 0;
  vi.doMock('../../src/chat/ui/Markdown', mockRenderer);
  return import('../../src/chat/ui/markdownRenderer');
}

describe('the markdown renderer loader', () => {
  afterEach(() => {
    failNext = 0;
    document.body.innerHTML = '';
  });

  // Mounts a view that draws "hi" through the renderer when it has one, and
  // records each draw as 'markdown' or 'plain'.
  async function drawView(useMarkdownRenderer: Awaited<ReturnType<typeof fresh>>['useMarkdownRenderer']) {
    const drawn: Array<string> = [];
    function View() {
      const Md = useMarkdownRenderer();
      drawn.push(Md ? 'markdown' : 'plain');
      return Md ? <Md text="hi" /> : <div>hi</div>;
    }
    const el = document.createElement('div');
    document.body.append(el);
    await act(async () => createRoot(el).render(<View />));
    return { drawn, el };
  }

  it('loads once, and a view drawn after the load gets the renderer on its first draw', async () => {
    const { loadMarkdown, useMarkdownRenderer } = await fresh();
    const [a, b] = await Promise.all([loadMarkdown(), loadMarkdown()]);
    expect(a).toBe(b);
    expect(imports).toBe(1);
    const { drawn, el } = await drawView(useMarkdownRenderer);
    expect(drawn).toEqual(['markdown']);
    expect(el.querySelector('[data-slot="chat-markdown"]')?.textContent).toBe('hi');
  });

  it('a view drawn before the load shows plain text, then the renderer when it is in', async () => {
    const { useMarkdownRenderer } = await fresh();
    const { drawn, el } = await drawView(useMarkdownRenderer);
    await vi.waitFor(() => expect(el.querySelector('[data-slot="chat-markdown"]')).not.toBeNull());
    expect([drawn[0], drawn.at(-1)]).toEqual(['plain', 'markdown']);
    expect(el.textContent).toBe('hi');
    expect(imports).toBe(1);
  });

  it('a failed load reaches the view\'s error boundary, and the next load tries again', async () => {
    failNext = 1;
    const { loadMarkdown, useMarkdownRenderer } = await fresh();
    await expect(loadMarkdown()).rejects.toThrow();
    function View() {
      const Md = useMarkdownRenderer();
      return Md ? <Md text="hi" /> : <div>hi</div>;
    }
    const el = document.createElement('div');
    document.body.append(el);
    const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await act(async () => createRoot(el).render(<Boundary><View /></Boundary>));
    spy.mockRestore();
    expect(el.textContent).toBe('failed');
    await expect(loadMarkdown()).resolves.toBeTypeOf('function');
    expect(imports).toBe(2);
  });
});
