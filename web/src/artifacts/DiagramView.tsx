// A diagram artifact drawn in the page from its source. The diagram library
// is loaded on first use (it is large), runs at its strict level (no click
// handlers, no HTML labels, its output sanitised) and draws one diagram at a
// time, since it keeps global state between renders.
import { useEffect, useId, useState } from 'react';
import { Code2, Workflow } from 'lucide-react';
import { Button } from '../kit/Button';
import { Spinner } from '../kit/Spinner';
import { log } from '../lib/log';
import { useStore } from '../lib/store';
import { isDarkTheme, theme, themeName } from '../theme/theme';

export const DIAGRAM_FAILED = 'This diagram couldn’t be drawn. Its source is shown below.';

let queue: Promise<unknown> = Promise.resolve();

/** Draws `source` as SVG text, one diagram after another. */
export function drawDiagram(id: string, source: string, dark: boolean): Promise<string> {
  const run = queue.then(async () => {
    const { default: mermaid } = await import('mermaid');
    const font = getComputedStyle(document.documentElement).getPropertyValue('--font-sans').trim();
    mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', theme: dark ? 'dark' : 'neutral', ...(font ? { fontFamily: font } : {}) });
    // A source that does not parse is refused before anything is drawn.
    await mermaid.parse(source);
    const { svg } = await mermaid.render(id, source);
    return svg;
  });
  queue = run.catch(() => undefined);
  return run;
}

type Drawn = { state: 'drawing' } | { state: 'drawn'; svg: string } | { state: 'failed' };

export function DiagramView({ source }: { source: string }) {
  const dark = useStore(theme, (s) => isDarkTheme(themeName(s)));
  const id = `diagram-${useId().replace(/[^a-zA-Z0-9_-]/g, '')}`;
  const [drawn, setDrawn] = useState<Drawn>({ state: 'drawing' });
  const [showSource, setShowSource] = useState(false);
  useEffect(() => {
    let live = true;
    setDrawn({ state: 'drawing' });
    drawDiagram(id, source, dark).then(
      (svg) => live && setDrawn({ state: 'drawn', svg }),
      (e: unknown) => {
        log.warn('[artifact] a diagram failed to draw', e instanceof Error ? e.message : String(e));
        if (live) setDrawn({ state: 'failed' });
      },
    );
    return () => { live = false; };
  }, [id, source, dark]);

  const sourceBlock = (
    <pre data-slot="diagram-source" className="overflow-auto rounded-[var(--wendral-radius)] border border-line bg-deep p-4 font-mono text-[0.8125rem] leading-relaxed"><code>{source}</code></pre>
  );
  return (
    <div data-slot="artifact-diagram" data-state={drawn.state} className="flex flex-col gap-3 px-4 py-4">
      {drawn.state === 'drawing' && <div className="flex items-center gap-2 text-text-secondary"><Spinner />Drawing diagram…</div>}
      {drawn.state === 'failed' && (
        <>
          <p role="status" className="text-text-secondary">{DIAGRAM_FAILED}</p>
          {sourceBlock}
        </>
      )}
      {drawn.state === 'drawn' && (
        <>
          <div className="flex justify-end">
            <Button size="sm" variant="ghost" aria-pressed={showSource} onClick={() => setShowSource(!showSource)}>
              {showSource ? <Workflow aria-hidden="true" /> : <Code2 aria-hidden="true" />}{showSource ? 'Show diagram' : 'Show source'}
            </Button>
          </div>
          {showSource ? sourceBlock : (
            // The library's own sanitised output, at its strict level.
            <div data-slot="diagram-svg" className="flex justify-center overflow-auto [&_svg]:h-auto [&_svg]:max-w-full" dangerouslySetInnerHTML={{ __html: drawn.svg }} />
          )}
        </>
      )}
    </div>
  );
}
