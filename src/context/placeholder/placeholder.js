// Stand-in for the front end's entry module while the front end is not built
// into this executable. The document around it (and its first-paint scripts)
// is the real one.
const root = document.getElementById('root');
if (root) {
  const box = document.createElement('main');
  box.setAttribute('data-placeholder', 'front-end-not-built');
  box.style.cssText = 'font: 15px/1.5 system-ui, sans-serif; max-width: 32rem; margin: 20vh auto; padding: 0 1.5rem;';
  const title = document.createElement('h1');
  title.textContent = 'Wendral';
  title.style.cssText = 'font-size: 1.4rem; margin: 0 0 0.5rem;';
  const text = document.createElement('p');
  text.textContent =
    'The front end is not built into this program. Build it with "npm run build" in web/, then rebuild the client.';
  box.append(title, text);
  root.append(box);
}
