import { dragRegionProps } from '../chrome/dragRegion';
import { t } from '../lib/i18n';
import { Mark } from './Mark';
import { Spinner } from './Spinner';

export function BootSplash() {
  return (
    <div data-slot="boot-splash" className="fixed inset-0 flex flex-col items-center justify-center gap-4 bg-deep text-text-secondary" {...dragRegionProps}>
      <Mark size={40} />
      <Spinner size={14} label={t('common.loading')} />
    </div>
  );
}
