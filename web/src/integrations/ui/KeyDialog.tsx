// Connecting an integration with an API key: each field required and
// checked against its pattern, the provider's answer told in words.
import { useState } from 'react';
import { Button } from '../../kit/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../../kit/Dialog';
import { Field } from '../../kit/Field';
import { Input } from '../../kit/Input';
import { toast } from '../../lib/toast';
import { checkKeyField, httpsUrl, type CatalogueEntry } from '../catalogue';
import { connectWithKey, keyErrorText } from '../data';

export function KeyDialog({ entry, onClose }: { entry: CatalogueEntry; onClose: () => void }) {
  const fields = entry.connectForm?.fields ?? [];
  const [values, setValues] = useState<Record<string, string>>({});
  const [errors, setErrors] = useState<Record<string, string | null>>({});
  const [failure, setFailure] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const help = httpsUrl(entry.connectForm?.helpUrl ?? fields.find((f) => f.helpUrl)?.helpUrl);

  const submit = async () => {
    const found: Record<string, string | null> = {};
    for (const f of fields) found[f.name] = checkKeyField(f, values[f.name] ?? '');
    setErrors(found);
    if (Object.values(found).some(Boolean)) return;
    setSending(true);
    setFailure(null);
    try {
      const body: Record<string, string> = {};
      for (const f of fields) body[f.name] = (values[f.name] ?? '').trim();
      await connectWithKey(entry.slug, body);
      toast('success', 'Integration connected.');
      onClose();
    } catch (e) {
      setFailure(keyErrorText(e));
    } finally {
      setSending(false);
    }
  };

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent>
        <DialogTitle>{`Connect ${entry.displayName}`}</DialogTitle>
        <DialogDescription>{`Paste your key below. We check it with ${entry.displayName} before saving it.`}</DialogDescription>
        <form className="mt-4 flex flex-col gap-3" noValidate onSubmit={(e) => { e.preventDefault(); void submit(); }}>
          {fields.map((f) => (
            <Field key={f.name} label={f.label ?? f.name} error={errors[f.name]}>
              <Input type={f.secret === false ? 'text' : 'password'} autoComplete="off" placeholder={f.placeholder} value={values[f.name] ?? ''}
                onChange={(e) => { setValues({ ...values, [f.name]: e.target.value }); setErrors({ ...errors, [f.name]: null }); }} />
            </Field>
          ))}
          {help && (
            <a href={help} className="text-[0.8125rem] text-accent underline underline-offset-2" target="_blank" rel="noreferrer noopener">Where do I find this?</a>
          )}
          {failure && <p role="alert" data-slot="form-error" className="text-[0.8125rem] text-danger">{failure}</p>}
          <DialogFooter>
            <Button variant="ghost" onClick={onClose}>Cancel</Button>
            <Button type="submit" disabled={sending}>{sending ? 'Connecting…' : 'Connect'}</Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
