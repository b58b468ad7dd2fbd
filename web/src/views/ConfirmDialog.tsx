// The one confirmation dialog of links that would change who is signed in.
import { useStore } from '../lib/store';
import { createStore } from '../lib/store';
import type { Confirm } from '../session/auth';
import { t } from '../lib/i18n';

interface Pending {
  title: string;
  body: string;
  confirm: string;
  answer: (ok: boolean) => void;
}
const pending = createStore<{ current: Pending | null }>({ current: null });

export const askConfirm: Confirm = (request) =>
  new Promise<boolean>((resolve) => {
    pending.get().current?.answer(false);
    pending.set({ current: { ...request, answer: (ok) => (pending.set({ current: null }), resolve(ok)) } });
  });

export function ConfirmDialog() {
  const current = useStore(pending, (s) => s.current);
  if (!current) return null;
  return (
    <div className="fixed inset-0 z-[90] flex items-center justify-center bg-black/40">
      <div role="alertdialog" aria-modal="true" aria-labelledby="confirm-title" className="w-96 rounded-[var(--wendral-radius)] bg-surface p-5 shadow-xl">
        <h2 id="confirm-title" className="text-base font-semibold">{current.title}</h2>
        <p className="mt-2 text-text-secondary">{current.body}</p>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" className="rounded-[var(--wendral-radius)] px-3 py-1.5 hover:bg-surface-hover" onClick={() => current.answer(false)}>
            {t('common.cancel')}
          </button>
          <button type="button" className="rounded-[var(--wendral-radius)] bg-accent px-3 py-1.5 text-accent-text" onClick={() => current.answer(true)}>
            {current.confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
