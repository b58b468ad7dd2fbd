import { useStore } from '../lib/store';
import { dismissToast, toasts, type ToastKind } from '../lib/toast';
import { Spinner } from './Spinner';

const TONE: Record<ToastKind, string> = {
  normal: 'border-line', success: 'border-positive', error: 'border-danger', warning: 'border-warning', info: 'border-accent', loading: 'border-line',
};
const ICON: Record<ToastKind, string> = { normal: '', success: '✓', error: '!', warning: '⚠', info: 'i', loading: '' };

export function Toaster() {
  const items = useStore(toasts, (s) => s.items);
  return (
    <ol aria-live="polite" className="pointer-events-none fixed bottom-4 right-4 z-[100] flex w-80 flex-col gap-2">
      {items.map((item) => (
        <li key={item.id} role="status" data-toast-kind={item.kind}
          className={`pointer-events-auto flex gap-2 rounded-[var(--wendral-radius)] border-l-4 bg-surface p-3 text-text shadow-lg ${TONE[item.kind]}`}
          onClick={() => dismissToast(item.id)}>
          <span aria-hidden="true" className="w-4 shrink-0 text-center">{item.kind === 'loading' ? <Spinner /> : ICON[item.kind]}</span>
          <div>
            <p className="font-medium">{item.title}</p>
            {item.description && <p className="text-text-secondary">{item.description}</p>}
          </div>
        </li>
      ))}
    </ol>
  );
}
