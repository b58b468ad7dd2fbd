// The view of a screen that a later build brings: says so, sets the title.
import { t } from '../lib/i18n';
import { useTitle } from './useTitle';

export function ComingLater({ screen }: { screen: string }) {
  const title = t(`screens.${screen}`);
  useTitle(title);
  return (
    <section data-slot="coming-later" data-screen={screen} className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center">
      <h1 className="text-base font-semibold">{t('common.comingLater', { screen: title })}</h1>
      <p className="text-text-secondary">{t('common.comingLaterHint')}</p>
    </section>
  );
}
