// The main window opens the document by its file name ("index.html"); the
// router knows that address as "/". Rewritten before the router reads it.
if (location.pathname === '/index.html') {
  history.replaceState(history.state, '', `/${location.search}${location.hash}`);
}
export {};
