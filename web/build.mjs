// Builds the page into one folder: node build.mjs OUT WASM_BUILD, where WASM_BUILD holds em++'s
// velm.js and velm.wasm. The examples of examples/ go into the bundle.
import * as esbuild from 'esbuild';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const [out, wasm] = process.argv.slice(2).map((p) => path.resolve(p));
if (!out || !wasm) {
  console.error('usage: node build.mjs OUT WASM_BUILD');
  process.exit(2);
}
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });

const examplesDir = path.join(repo, 'examples');
const examples = {
  name: 'velm-examples',
  setup(build) {
    build.onResolve({ filter: /^velm-examples$/ }, () => ({ path: 'velm-examples', namespace: 'velm' }));
    build.onLoad({ filter: /.*/, namespace: 'velm' }, () => ({
      contents: JSON.stringify(fs.readdirSync(examplesDir).filter((f) => f.endsWith('.s')).sort()
        .map((name) => ({ name, text: fs.readFileSync(path.join(examplesDir, name), 'utf8') }))),
      loader: 'json',
      watchFiles: [examplesDir],
    }));
  },
};

// CodeMirror styles itself through style-mod, which puts a <style> element into a document's head:
// an inline style that a strict Content-Security-Policy refuses. Given a constructed style sheet
// instead (which the policy does not govern), the page needs no 'unsafe-inline'.
const constructedSheets = {
  name: 'constructed-sheets',
  setup(build) {
    build.onLoad({ filter: /style-mod[\\/]src[\\/]style-mod\.js$/ }, (args) => {
      const text = fs.readFileSync(args.path, 'utf8');
      const from = 'if (!root.head && root.adoptedStyleSheets && win.CSSStyleSheet) {';
      if (!text.includes(from)) throw new Error(`${args.path}: no longer as the page's build knows it (see constructedSheets)`);
      return { contents: text.replace(from, 'if (root.adoptedStyleSheets && win.CSSStyleSheet) {'), loader: 'js' };
    });
  },
};

await esbuild.build({
  entryPoints: { app: path.join(here, 'src', 'main.js'), worker: path.join(here, 'src', 'worker.js') },
  bundle: true, minify: true, format: 'iife', target: 'es2022', outdir: out, plugins: [examples, constructedSheets],
  legalComments: 'none', logLevel: 'warning',
});
for (const f of ['index.html', 'style.css']) fs.copyFileSync(path.join(here, 'src', f), path.join(out, f));
for (const f of ['velm.js', 'velm.wasm']) fs.copyFileSync(path.join(wasm, f), path.join(out, f));

// The service worker keeps every file, under a version made of their contents.
const files = fs.readdirSync(out).sort();
const hash = crypto.createHash('sha256');
for (const f of files) hash.update(f).update(fs.readFileSync(path.join(out, f)));
const head = `const VELM_FILES = ${JSON.stringify(['./', ...files])};\nconst VELM_VERSION = '${hash.digest('hex').slice(0, 16)}';\n`;
fs.writeFileSync(path.join(out, 'sw.js'), head + fs.readFileSync(path.join(here, 'src', 'sw.js'), 'utf8'));
console.log(`built ${out}: ${['sw.js', ...files].join(' ')}`);
