// One line of words edited in place (a task's schedule or trigger): the text,
// Save while there is something to save, Cancel, and the refusal under it.
import { Button } from '../../kit/Button';
import { Input } from '../../kit/Input';

export function InlineTextForm({ label, placeholder, text, onText, busy, error, onSave, onCancel }: {
  label: string;
  placeholder: string;
  text: string;
  onText: (text: string) => void;
  busy: boolean;
  error: string | null;
  onSave: () => void;
  onCancel: () => void;
}) {
  return (
    <form className="flex flex-col gap-1.5" onSubmit={(e) => {
      e.preventDefault();
      onSave();
    }}>
      <div className="flex items-center gap-2">
        <Input aria-label={label} placeholder={placeholder} value={text} onChange={(e) => onText(e.target.value)} autoFocus />
        <Button size="sm" type="submit" disabled={busy || !text.trim()}>Save</Button>
        <Button size="sm" variant="ghost" type="button" onClick={onCancel}>Cancel</Button>
      </div>
      {error && <p role="alert" className="text-danger">{error}</p>}
    </form>
  );
}
