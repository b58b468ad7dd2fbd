// The sign-in screen the document shows before the entry module runs (see
// index.html): the page's own sign-in screen takes over what was typed there,
// the caret and a submit asked for, then removes it; any other first screen
// just removes it.
const SCREEN_ID = 'wendral-start-screen';

function shownScreen(): HTMLElement | null {
  const el = document.getElementById(SCREEN_ID);
  return el && !el.hidden ? el : null;
}

function startField(screen: HTMLElement, name: string): HTMLInputElement | null {
  const el = screen.querySelector(`input[name="${name}"]`);
  return el instanceof HTMLInputElement ? el : null;
}

/** What was typed into the start screen's field `name` ('' when nothing or no screen). */
export function startScreenValue(name: 'email' | 'password'): string {
  const screen = shownScreen();
  return (screen && startField(screen, name)?.value) ?? '';
}

/** What the start screen's fields hold when it is handed over. */
export interface StartScreenValues {
  email: string;
  password: string;
}

/**
 * Hands the start screen over to `form` (the page's sign-in form). The form's
 * fields were filled from the start screen when it rendered, but a render can
 * be set aside and resumed while keys still reach the start screen: whatever
 * its fields hold now is written into the form's fields and given to `adopt`
 * (for the form's own state) before the focus and selection move to the field
 * of the same name and the start screen goes. Answers whether a submit was
 * asked for there.
 */
export function takeOverStartScreen(form: HTMLFormElement | null, adopt?: (values: StartScreenValues) => void): boolean {
  const screen = shownScreen();
  if (!screen) return false;
  if (form) {
    const values: StartScreenValues = { email: '', password: '' };
    for (const name of ['email', 'password'] as const) {
      const typed = startField(screen, name)?.value ?? '';
      values[name] = typed;
      const own = form.querySelector(`input[name="${name}"]`);
      // The form's state follows through `adopt`; the field is written now so
      // the state's re-render finds it equal and keeps the caret.
      if (own instanceof HTMLInputElement && own.value !== typed) own.value = typed;
    }
    adopt?.(values);
  }
  const active = document.activeElement;
  if (form && active instanceof HTMLInputElement && screen.contains(active)) {
    const own = form.querySelector(`input[name="${active.name}"]`);
    if (own instanceof HTMLInputElement) {
      const { selectionStart, selectionEnd, selectionDirection } = active;
      own.focus();
      // An e-mail field has no selection to read or set.
      if (selectionStart !== null && selectionEnd !== null) own.setSelectionRange(selectionStart, selectionEnd, selectionDirection ?? undefined);
    }
  }
  const submitted = screen.hasAttribute('data-submitted');
  screen.remove();
  return submitted;
}

/** Removes the start screen when another screen comes first. */
export function dismissStartScreen(): void {
  document.getElementById(SCREEN_ID)?.remove();
}
