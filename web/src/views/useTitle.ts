import { useEffect } from 'react';
import { t } from '../lib/i18n';

/** Sets the document title to "<title> · Wendral". */
export function useTitle(title: string | null | undefined): void {
  useEffect(() => {
    if (title) document.title = `${title}${t('app.titleSuffix')}`;
  }, [title]);
}
