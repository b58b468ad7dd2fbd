// On its own so that a frame which only seeds the composer does not pull in
// the live-view frame and its source guard.

/** Seeds the chat composer (the chat screen listens for this). */
export function seedComposer(text: string): void {
  window.dispatchEvent(new CustomEvent('wendral:composer-seed', { detail: text }));
}
