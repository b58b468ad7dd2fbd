// Layout and small data components: cards, tables, badges, buttons, separators, tabs.
import { createContext, useContext, useState, type ComponentProps, type ReactNode } from 'react';
import { cx } from './util';

type Div = ComponentProps<'div'>;

function slotted<T extends keyof React.JSX.IntrinsicElements>(tag: T, slot: string) {
  const Component = ({ className, ...rest }: ComponentProps<T>) => {
    const Tag = tag as unknown as React.ElementType;
    return <Tag data-slot={slot} className={cx('wv-' + slot, className as string | undefined)} {...rest} />;
  };
  Component.displayName = slot;
  return Component;
}

export const Card = slotted('div', 'card');
export const CardHeader = slotted('div', 'card-header');
export const CardTitle = slotted('div', 'card-title');
export const CardDescription = slotted('div', 'card-description');
export const CardContent = slotted('div', 'card-content');
export const CardFooter = slotted('div', 'card-footer');

export function Table({ className, ...rest }: ComponentProps<'table'>) {
  return (
    <div data-slot="table-container" className="wv-table-container">
      <table data-slot="table" className={cx('wv-table', className)} {...rest} />
    </div>
  );
}
export const TableHeader = slotted('thead', 'table-header');
export const TableBody = slotted('tbody', 'table-body');
export const TableFooter = slotted('tfoot', 'table-footer');
export const TableRow = slotted('tr', 'table-row');
export const TableHead = slotted('th', 'table-head');
export const TableCell = slotted('td', 'table-cell');
export const TableCaption = slotted('caption', 'table-caption');

type Variant = { variant?: string };

export function Badge({ className, variant = 'default', ...rest }: ComponentProps<'span'> & Variant) {
  return <span data-slot="badge" data-variant={variant} className={cx('wv-badge', className)} {...rest} />;
}

export function Button({ className, variant = 'default', size = 'default', ...rest }: ComponentProps<'button'> & Variant & { size?: string }) {
  return (
    <button
      data-slot="button"
      data-variant={variant}
      data-size={size}
      className={cx('wv-button', className)}
      {...rest}
      type="button"
    />
  );
}

export function Separator({ className, orientation = 'horizontal', ...rest }: Div & { orientation?: 'horizontal' | 'vertical' }) {
  return (
    <div
      data-slot="separator"
      data-orientation={orientation}
      role="separator"
      aria-orientation={orientation}
      className={cx('wv-separator', className)}
      {...rest}
    />
  );
}

interface TabsState {
  value: string | undefined;
  select(value: string): void;
}
const TabsContext = createContext<TabsState | null>(null);

function useTabs(name: string): TabsState {
  const tabs = useContext(TabsContext);
  if (!tabs) throw new Error(`<${name}> must be inside <Tabs>.`);
  return tabs;
}

export function Tabs({
  className,
  defaultValue,
  value,
  onValueChange,
  children,
  ...rest
}: Omit<Div, 'defaultValue' | 'onChange'> & {
  defaultValue?: string;
  value?: string;
  onValueChange?: (value: string) => void;
  children?: ReactNode;
}) {
  const [own, setOwn] = useState(defaultValue);
  const current = value !== undefined ? value : own;
  const state: TabsState = {
    value: current,
    select: (v) => {
      if (value === undefined) setOwn(v);
      onValueChange?.(v);
    },
  };
  return (
    <TabsContext.Provider value={state}>
      <div data-slot="tabs" className={cx('wv-tabs', className)} {...rest}>
        {children}
      </div>
    </TabsContext.Provider>
  );
}

export const TabsList = ({ className, ...rest }: Div) => (
  <div data-slot="tabs-list" role="tablist" className={cx('wv-tabs-list', className)} {...rest} />
);

export function TabsTrigger({ className, value, onClick, ...rest }: ComponentProps<'button'> & { value: string }) {
  const tabs = useTabs('TabsTrigger');
  const active = tabs.value === value;
  return (
    <button
      data-slot="tabs-trigger"
      role="tab"
      aria-selected={active}
      data-state={active ? 'active' : 'inactive'}
      className={cx('wv-tabs-trigger', className)}
      onClick={(e) => {
        onClick?.(e);
        if (!e.defaultPrevented) tabs.select(value);
      }}
      {...rest}
      type="button"
    />
  );
}

export function TabsContent({ className, value, ...rest }: Div & { value: string }) {
  const tabs = useTabs('TabsContent');
  if (tabs.value !== value) return null;
  return <div data-slot="tabs-content" role="tabpanel" data-state="active" className={cx('wv-tabs-content', className)} {...rest} />;
}
