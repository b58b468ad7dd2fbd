// Show-and-hide sections, with Radix's props and attributes (open,
// defaultOpen, onOpenChange, disabled; data-state, aria-expanded,
// aria-controls; asChild on the trigger). Kept small on purpose: a closed
// section mounts nothing and never measures itself, so a long streamed answer
// with hundreds of reasoning blocks and tool rows lays out once per frame
// instead of once per block.
import { createContext, useContext, useId, useState, type ComponentProps } from 'react';
import { Slot } from 'radix-ui';

interface CollapsibleState {
  open: boolean;
  disabled: boolean;
  toggle: () => void;
  contentId: string;
}
const Context = createContext<CollapsibleState | null>(null);

const useCollapsible = (part: string): CollapsibleState => {
  const state = useContext(Context);
  if (!state) throw new Error(`${part} must be inside Collapsible`);
  return state;
};

export function Collapsible({ open: controlled, defaultOpen = false, onOpenChange, disabled = false, ...props }: ComponentProps<'div'> & {
  open?: boolean; defaultOpen?: boolean; onOpenChange?: (open: boolean) => void; disabled?: boolean;
}) {
  const [own, setOwn] = useState(defaultOpen);
  const open = controlled ?? own;
  const contentId = useId();
  const toggle = () => {
    if (disabled) return;
    if (controlled === undefined) setOwn(!open);
    onOpenChange?.(!open);
  };
  return (
    <Context.Provider value={{ open, disabled, toggle, contentId }}>
      <div data-state={open ? 'open' : 'closed'} data-disabled={disabled ? '' : undefined} {...props} />
    </Context.Provider>
  );
}

export function CollapsibleTrigger({ asChild = false, onClick, ...props }: ComponentProps<'button'> & { asChild?: boolean }) {
  const state = useCollapsible('CollapsibleTrigger');
  const Comp = asChild ? Slot.Root : 'button';
  return (
    <Comp type={asChild ? undefined : 'button'} aria-controls={state.contentId} aria-expanded={state.open} data-state={state.open ? 'open' : 'closed'}
      data-disabled={state.disabled ? '' : undefined} disabled={state.disabled || undefined}
      onClick={(e: React.MouseEvent<HTMLButtonElement>) => {
        onClick?.(e);
        if (!e.defaultPrevented) state.toggle();
      }} {...props} />
  );
}

/** The section's body: mounted only while open, unless `forceMount` keeps it (hidden) in the page. */
export function CollapsibleContent({ forceMount = false, ...props }: ComponentProps<'div'> & { forceMount?: boolean }) {
  const state = useCollapsible('CollapsibleContent');
  if (!state.open && !forceMount) return null;
  return <div id={state.contentId} data-state={state.open ? 'open' : 'closed'} hidden={!state.open} {...props} />;
}
