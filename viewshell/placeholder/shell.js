// Stands in for the view shell in builds made without the front-end toolchain.
(function () {
  var root = document.getElementById('root') || document.body;
  var p = document.createElement('p');
  p.textContent = 'This build of the client has no view shell, so live views cannot run.';
  root.appendChild(p);
})();
