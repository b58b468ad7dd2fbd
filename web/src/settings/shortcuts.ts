// Every keyboard shortcut the application answers, by scope, and how a chord
// reads on this platform.

export type Chord = { key: string; mod?: boolean; shift?: boolean; alt?: boolean } | { sequence: string[] };

export interface Binding {
  label: string;
  description: string;
  chords: Chord[];
}

export interface ShortcutScope {
  id: string;
  title: string;
  hint: string;
  groups?: Array<{ title: string; bindings: Binding[] }>;
  bindings: Binding[];
}

const k = (key: string, extra: Omit<Extract<Chord, { key: string }>, 'key'> = {}): Chord => ({ key, ...extra });
const mod = (key: string, extra: { shift?: boolean; alt?: boolean } = {}): Chord => ({ key, mod: true, ...extra });
const seq = (...keys: string[]): Chord => ({ sequence: keys });
const b = (label: string, description: string, ...chords: Chord[]): Binding => ({ label, description, chords });

const inboxGroups = [
  { title: 'Navigate', bindings: [
    b('Next card', 'Move to the next card', k('j'), k('ArrowDown')),
    b('Previous card', 'Move to the previous card', k('k'), k('ArrowUp')),
    b('Jump to newest', 'Go back to the newest card', k('u'), k('Home')),
  ] },
  { title: 'Triage', bindings: [
    b('Archive', 'Archive the card', k('e')),
    b('Snooze', 'Snooze the card', k('s')),
    b('Reject', 'Reject the request', k('r')),
    b('Approve', 'Approve the request', mod('Enter')),
  ] },
  { title: 'View', bindings: [
    b('Cycle filter', 'Show the next filter', k('f')),
    b('Cycle filter back', 'Show the previous filter', k('F', { shift: true })),
    b('Toggle sort', 'Switch between newest and oldest first', k('t')),
  ] },
  { title: 'Scan (quick reads)', bindings: [
    b('Select row', 'Select or deselect the row', k('x')),
    b('Open row', 'Open the row', k('Enter')),
    b('Archive selection', 'Archive the selected rows', k('e')),
  ] },
  { title: 'Other', bindings: [
    b('Undo last triage', 'Undo the last archive, snooze or decision', k('z')),
    b('Show shortcuts', 'Show the inbox shortcuts', k('?')),
    b('Dismiss', 'Close the open sheet or menu', k('Escape')),
  ] },
];

export const SHORTCUT_SCOPES: ShortcutScope[] = [
  { id: 'global', title: 'Global', hint: 'Anywhere in the app', bindings: [
    b('Command palette', 'Search and jump anywhere', mod('K')),
    b('Toggle sidebar', 'Show or hide the sidebar', mod('B')),
    b('Go back', 'Back to the previous screen', mod('['), mod('ArrowLeft')),
    b('Go forward', 'Forward again', mod(']'), mod('ArrowRight')),
    b('Go to Agents', 'Open the agents directory', seq('G', 'A')),
    b('Go to Integrations', 'Open integrations', seq('G', 'I')),
    b('Go to Skills', 'Open skills', seq('G', 'S')),
    b('Go to Chat', 'Start a chat', seq('G', 'C')),
  ] },
  { id: 'chat', title: 'Chat', hint: 'In the chat composer', bindings: [
    b('Mention', 'Mention an agent or a person', k('@')),
    b('Spaces and commands', 'Pick a space or a command', k('/')),
    b('Send message', 'Send what you wrote', k('Enter')),
    b('New line', 'Start a new line', k('Enter', { shift: true })),
    b('Stop the reply', 'Stop the answer being written', k('Escape')),
    b('Move through suggestions', 'Move in the suggestion list', k('ArrowDown'), k('ArrowUp')),
    b('Insert suggestion', 'Insert the highlighted suggestion', k('Enter')),
    b('Dismiss suggestions', 'Close the suggestion list', k('Escape')),
  ] },
  { id: 'find', title: 'Find in chat', hint: 'While reading a chat', bindings: [
    b('Find in chat', 'Search this chat', mod('F')),
    b('Next match', 'Go to the next match', k('Enter'), mod('G')),
    b('Previous match', 'Go to the previous match', k('Enter', { shift: true }), mod('G', { shift: true })),
    b('Close find', 'Close the search bar', k('Escape')),
  ] },
  { id: 'docx', title: 'Word documents', hint: 'In a Word document open in the side panel', bindings: [
    b('Next change', 'Go to the next tracked change', k('j'), k('ArrowDown', { alt: true })),
    b('Previous change', 'Go to the previous tracked change', k('k'), k('ArrowUp', { alt: true })),
    b('Accept change', 'Accept the selected change', k('a')),
    b('Reject change', 'Reject the selected change', k('r')),
  ] },
  { id: 'palette', title: 'Command palette', hint: 'While the command palette is open', bindings: [
    b('Ask Wendral', 'Ask Wendral what you typed', k('Tab')),
    b('Back a page', 'Back to the palette’s first page', k('Backspace')),
    b('Close', 'Close the palette', k('Escape')),
  ] },
  { id: 'inbox', title: 'Inbox', hint: 'In the inbox', groups: inboxGroups, bindings: inboxGroups.flatMap((g) => g.bindings) },
  { id: 'tasks', title: 'Tasks', hint: 'In a space’s task list', bindings: [
    b('Focus search', 'Search the tasks', k('/')),
    b('Clear search', 'Clear the search', k('Escape')),
  ] },
  { id: 'spaces', title: 'Spaces', hint: 'In a space', bindings: [
    b('Previous channel', 'Go to the channel above', k('ArrowUp', { alt: true })),
    b('Next channel', 'Go to the channel below', k('ArrowDown', { alt: true })),
  ] },
  { id: 'history', title: 'Chat history', hint: 'In the chat history list', bindings: [
    b('Move between chats', 'Move in the list', k('ArrowDown'), k('ArrowUp')),
    b('Open chat', 'Open the highlighted chat', k('Enter')),
    b('Focus search', 'Search your chats', k('/')),
    b('Clear search', 'Clear the search', k('Escape')),
  ] },
];

/** The inbox's own shortcut sheet reads this scope. */
export function inboxScope(scopes: ShortcutScope[] = SHORTCUT_SCOPES): ShortcutScope {
  const scope = scopes.find((s) => s.id === 'inbox');
  if (!scope) throw new Error('SHORTCUT_SCOPES is missing the inbox scope');
  return scope;
}

const ARROWS: Record<string, string> = { ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→' };

export function keyName(key: string, mac: boolean): string {
  if (key === 'Escape') return 'Esc';
  if (ARROWS[key]) return ARROWS[key];
  if (key === 'Enter') return mac ? '↵' : 'Enter';
  if (key === 'Backspace') return mac ? 'Delete' : 'Backspace';
  return key;
}

/** The key caps of one chord, modifiers first in the platform's order. */
export function chordKeys(chord: Chord, mac: boolean): string[] {
  if ('sequence' in chord) return chord.sequence.map((key) => keyName(key, mac));
  const caps: string[] = [];
  if (mac) {
    if (chord.alt) caps.push('⌥');
    if (chord.shift) caps.push('⇧');
    if (chord.mod) caps.push('⌘');
  } else {
    if (chord.mod) caps.push('Ctrl');
    if (chord.alt) caps.push('Alt');
    if (chord.shift) caps.push('Shift');
  }
  caps.push(keyName(chord.key, mac));
  return caps;
}

/** A binding as one line of text: chords joined by "or", the keys of a sequence by "then". */
export function bindingText(binding: Pick<Binding, 'chords'>, mac: boolean): string {
  return binding.chords
    .map((c) => ('sequence' in c ? chordKeys(c, mac).join(' then ') : chordKeys(c, mac).join(mac ? '' : '+')))
    .join(' or ');
}
