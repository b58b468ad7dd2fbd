// Whether the main window's first boot is over, for code outside the root
// view: until then nobody knows if a stored session exists.
let settle!: () => void;
let settled = false;

/** Resolves once the first boot has finished, signed in or not. */
export const firstBootSettled: Promise<void> = new Promise((resolve) => (settle = resolve));

export function markFirstBootSettled(): void {
  settled = true;
  settle();
}

export function isFirstBootSettled(): boolean {
  return settled;
}
