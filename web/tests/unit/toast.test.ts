import { describe, expect, it } from 'vitest';
import { toast as sonner } from 'sonner';
import { dismissToast, toast } from '../../src/lib/toast';

const active = () => sonner.getToasts().map((t) => ({ id: t.id, title: 'title' in t ? t.title : undefined, type: 'type' in t ? t.type : undefined }));
const settle = async (done: () => boolean) => {
  for (let i = 0; i < 200 && !done(); i++) await new Promise((r) => setTimeout(r, 5));
};

describe('toasts before the toast library has loaded', () => {
  it('keep their order and ids: a loading toast dismissed at once never stays, the next one shows', async () => {
    const loading = toast('loading', 'Archiving');
    dismissToast(loading);
    const done = toast('success', 'Archived 2', undefined, 0);
    expect(loading).not.toEqual(done);
    await settle(() => active().some((t) => t.id === done));
    expect(active()).toEqual([{ id: done, title: 'Archived 2', type: 'success' }]);
    dismissToast(done);
    expect(active()).toEqual([]);
  });
});
