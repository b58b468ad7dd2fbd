// The toast host (sonner) at the bottom right, its colours and font taken
// from the theme's variables.
import { Toaster as Sonner } from 'sonner';
import { useStore } from '../lib/store';
import { isDarkTheme, theme, themeName } from '../theme/theme';

export function Toaster() {
  const dark = useStore(theme, (s) => isDarkTheme(themeName(s)));
  return (
    <Sonner
      position="bottom-right"
      theme={dark ? 'dark' : 'light'}
      style={{
        '--normal-bg': 'var(--wendral-surface)',
        '--normal-text': 'var(--wendral-text)',
        '--normal-border': 'var(--wendral-line)',
        '--success-bg': 'var(--wendral-surface)',
        '--success-text': 'var(--wendral-positive)',
        '--success-border': 'var(--wendral-line)',
        '--error-bg': 'var(--wendral-surface)',
        '--error-text': 'var(--wendral-danger)',
        '--error-border': 'var(--wendral-line)',
        '--warning-bg': 'var(--wendral-surface)',
        '--warning-text': 'var(--wendral-warning)',
        '--warning-border': 'var(--wendral-line)',
        '--info-bg': 'var(--wendral-surface)',
        '--info-text': 'var(--wendral-text)',
        '--info-border': 'var(--wendral-line)',
        fontFamily: 'var(--font-sans)',
      } as React.CSSProperties}
      toastOptions={{ classNames: { toast: 'wendral-toast' } }}
    />
  );
}
