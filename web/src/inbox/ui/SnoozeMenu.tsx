// Snoozing a card: the two presets, or a time in the member's own words.
import { useState, type ReactElement } from 'react';
import { Button } from '../../kit/Button';
import { Input } from '../../kit/Input';
import { Popover, PopoverContent, PopoverTrigger } from '../../kit/Popover';
import { parseSnooze } from '../snooze';

const whenText = (d: Date) => new Intl.DateTimeFormat(undefined, { weekday: 'short', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' }).format(d);

export function SnoozeMenu({ onSnooze, children }: { onSnooze: (untilIso: string) => void; children: ReactElement }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const parsed = text.trim() ? parseSnooze(text, new Date()) : null;
  const pick = (d: Date | null) => {
    if (!d) return;
    setOpen(false);
    setText('');
    onSnooze(d.toISOString());
  };
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>{children}</PopoverTrigger>
      <PopoverContent data-slot="snooze-menu" className="flex w-72 flex-col gap-1.5">
        <Button variant="ghost" size="sm" className="justify-start" onClick={() => pick(parseSnooze('tomorrow', new Date()))}>Until tomorrow</Button>
        <Button variant="ghost" size="sm" className="justify-start" onClick={() => pick(parseSnooze('next week', new Date()))}>Until next week</Button>
        <label className="px-1 pt-1 text-[0.75rem] font-medium text-text-tertiary" htmlFor="snooze-until">Snooze until</label>
        <Input id="snooze-until" value={text} placeholder="Tomorrow, next week, jul 14 — in your own words" onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); pick(parsed); } }} />
        {text.trim() && (parsed
          ? <Button size="sm" onClick={() => pick(parsed)}>Until {whenText(parsed)}</Button>
          : <p className="px-1 text-[0.75rem] text-text-tertiary">Try "tomorrow", "next week", or a date like "jul 14"</p>)}
      </PopoverContent>
    </Popover>
  );
}
