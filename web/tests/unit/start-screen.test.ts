// The page's sign-in form taking over the document's start screen: what the
// start screen's fields hold at that moment wins over what the form was
// rendered with, and the caret follows.
import { afterEach, describe, expect, it } from 'vitest';
import { takeOverStartScreen, type StartScreenValues } from '../../src/views/startScreen';

function startScreen(email: string, password: string, submitted = false): HTMLElement {
  const screen = document.createElement('div');
  screen.id = 'wendral-start-screen';
  screen.innerHTML = '<form><input name="email" type="text"><input name="password" type="password"></form>';
  (screen.querySelector('input[name="email"]') as HTMLInputElement).value = email;
  (screen.querySelector('input[name="password"]') as HTMLInputElement).value = password;
  if (submitted) screen.setAttribute('data-submitted', '');
  document.body.appendChild(screen);
  return screen;
}

function pageForm(email: string, password: string): HTMLFormElement {
  const form = document.createElement('form');
  form.innerHTML = '<input name="email" type="text"><input name="password" type="password">';
  (form.querySelector('input[name="email"]') as HTMLInputElement).value = email;
  (form.querySelector('input[name="password"]') as HTMLInputElement).value = password;
  document.body.appendChild(form);
  return form;
}

const field = (root: ParentNode, name: string) => root.querySelector(`input[name="${name}"]`) as HTMLInputElement;

afterEach(() => {
  document.body.innerHTML = '';
});

describe('takeOverStartScreen', () => {
  it.each([
    // Keys typed after the form read the start screen: they are kept.
    { was: ['ada@wen', ''], now: ['ada@wendral.test', ''] },
    { was: ['ada@wendral.test', 'wendral-st'], now: ['ada@wendral.test', 'wendral-stand-in-password'] },
    // Text deleted after the read is gone from the form too.
    { was: ['ada@wendral.test', 'x'], now: ['ada@wendral.test', ''] },
    // Nothing changed: the form keeps what it has.
    { was: ['ada@wendral.test', 'pw'], now: ['ada@wendral.test', 'pw'] },
  ])('the form ends with what the start screen holds now ($now)', ({ was, now }) => {
    startScreen(now[0], now[1]);
    const form = pageForm(was[0], was[1]);
    let adopted: StartScreenValues | null = null;
    expect(takeOverStartScreen(form, (v) => (adopted = v))).toBe(false);
    expect(adopted).toEqual({ email: now[0], password: now[1] });
    expect([field(form, 'email').value, field(form, 'password').value]).toEqual(now);
    expect(document.getElementById('wendral-start-screen')).toBeNull();
  });

  it('moves the focus and the caret to the same field of the form, after writing what was typed', () => {
    const screen = startScreen('ada@wendral.test', 'wendral-stand-in');
    const form = pageForm('ada@wendral.test', 'wendral');
    const typing = field(screen, 'password');
    typing.focus();
    typing.setSelectionRange(3, 7);
    takeOverStartScreen(form);
    const own = field(form, 'password');
    expect(document.activeElement).toBe(own);
    expect(own.value).toBe('wendral-stand-in');
    expect([own.selectionStart, own.selectionEnd]).toEqual([3, 7]);
  });

  it('answers a submit asked for on the start screen, and nothing when there is no start screen', () => {
    startScreen('ada@wendral.test', 'pw', true);
    expect(takeOverStartScreen(pageForm('', ''))).toBe(true);
    document.body.innerHTML = '';
    let adopted = false;
    expect(takeOverStartScreen(pageForm('kept', ''), () => (adopted = true))).toBe(false);
    expect(adopted).toBe(false);
  });
});
