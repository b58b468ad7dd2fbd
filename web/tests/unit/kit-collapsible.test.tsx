import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from '../../src/kit/Collapsible';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLDivElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});
const render = (el: React.ReactElement) => {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(el));
  return host;
};
const trigger = () => host!.querySelector('button')!;
const body = () => host!.querySelector('[data-testid="body"]');
const click = () => act(() => trigger().click());

describe('Collapsible', () => {
  it('mounts its content only while open, and keeps the trigger and root in step', () => {
    const counted: string[] = [];
    function Body() {
      counted.push('render');
      return <span>inside</span>;
    }
    render(<Collapsible data-testid="root"><CollapsibleTrigger>Toggle</CollapsibleTrigger><CollapsibleContent data-testid="body"><Body /></CollapsibleContent></Collapsible>);
    expect(body()).toBeNull();
    expect(counted).toEqual([]);
    expect(trigger().getAttribute('aria-expanded')).toBe('false');
    click();
    expect(body()?.textContent).toBe('inside');
    expect(trigger().getAttribute('aria-expanded')).toBe('true');
    expect(trigger().getAttribute('aria-controls')).toBe(body()!.id);
    expect(host!.querySelector('[data-testid="root"]')!.getAttribute('data-state')).toBe('open');
    click();
    expect(body()).toBeNull();
    expect(host!.querySelector('[data-testid="root"]')!.getAttribute('data-state')).toBe('closed');
  });

  it.each([
    ['controlled: follows its owner, which hears each toggle', 'controlled'],
    ['disabled: the trigger does nothing', 'disabled'],
    ['a trigger handler that prevents the default keeps it shut', 'prevented'],
  ])('%s', (_name, mode) => {
    const heard: boolean[] = [];
    function Owner() {
      const [open, setOpen] = useState(false);
      return (
        <Collapsible open={mode === 'controlled' ? open : undefined} disabled={mode === 'disabled'}
          onOpenChange={(next) => { heard.push(next); if (mode === 'controlled' && heard.length === 1) setOpen(next); }}>
          <CollapsibleTrigger onClick={(e) => mode === 'prevented' && e.preventDefault()}>Toggle</CollapsibleTrigger>
          <CollapsibleContent data-testid="body">inside</CollapsibleContent>
        </Collapsible>
      );
    }
    render(<Owner />);
    click();
    if (mode === 'controlled') {
      expect(body()).not.toBeNull();
      click(); // the owner ignores the second toggle: it stays open
      expect(heard).toEqual([true, false]);
      expect(body()).not.toBeNull();
    } else {
      expect(heard).toEqual([]);
      expect(body()).toBeNull();
    }
  });

  it('forceMount keeps a closed body in the page, hidden', () => {
    render(<Collapsible><CollapsibleTrigger>Toggle</CollapsibleTrigger><CollapsibleContent forceMount data-testid="body">inside</CollapsibleContent></Collapsible>);
    expect(body()?.hasAttribute('hidden')).toBe(true);
    click();
    expect(body()?.hasAttribute('hidden')).toBe(false);
  });
});
