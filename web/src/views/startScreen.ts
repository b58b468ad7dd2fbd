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

/**
 * Hands the start screen over to `form` (the page's sign-in form, whose fields
 * hold the start screen's values by now): the focus and selection move to the
 * field of the same name, and the start screen goes. Answers whether a submit
 * was asked for there.
 */
export function takeOverStartScreen(form: HTMLFormElement | null): boolean {
  const screen = shownScreen();
  if (!screen) return false;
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
