// Compiles a view source ahead of time with esbuild, to the contract the shell's own compiler
// produces (classic JSX, no types, no modules), marked so that the shell skips its transform.
import { transformSync } from 'esbuild';
import fs from 'node:fs';

const [input, output] = process.argv.slice(2);
const { code } = transformSync(fs.readFileSync(input, 'utf8'), {
  loader: 'tsx',
  jsx: 'transform',
  jsxFactory: 'React.createElement',
  jsxFragment: 'React.Fragment',
  target: 'es2022',
});
fs.writeFileSync(output, '/*wendral-view:precompiled*/' + code);
