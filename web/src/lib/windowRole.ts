import { windowLabel } from '../ipc/core';

export type WindowRole = 'main' | 'menubar';

/** A readable label decides; the query only when the label cannot be read. */
export function windowRole(label: string | null = windowLabel(), search: string = location.search): WindowRole {
  if (label !== null) return label === 'menubar' ? 'menubar' : 'main';
  return new URLSearchParams(search).get('window') === 'menubar' ? 'menubar' : 'main';
}

// Read once, when the page starts: the router may later rewrite the query.
const startRole = windowRole();

/** This page's role for its whole life. */
export function pageRole(): WindowRole {
  return startRole;
}
