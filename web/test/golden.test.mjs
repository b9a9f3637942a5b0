// The assembler built for WebAssembly passes the golden cases of tests/cases/velm-ass, run under Node
// with real files, so the page's core can never disagree with velm-ass. Each case is a source
// whose ";; key: value" lines say what velm-ass gives for it (tests/case_runner.cc reads the same
// keys for the native program).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, wasmBuild } from './paths.mjs';

const cases = path.join(repo, 'tests', 'cases', 'velm-ass');
const launcher = path.join(path.dirname(new URL(import.meta.url).pathname), 'velm-ass-node.cjs');
const program = path.join(wasmBuild, 'velm-ass-node.js');

const fromHex = (hex) => Buffer.from(hex.replace(/\s+/g, ''), 'hex');

// The case's expectations, as case_runner.cc reads them.
function readCase(bytes) {
  const text = bytes.toString('latin1');
  const c = { args: ['prog.s', 'out.img'], sourceName: 'prog.s', source: bytes, stdout: [],
              image: [], before: [], links: [], absent: [], output: 'out.img', exit: 0, stdin: false };
  let hexSource = false, last = null, lastAdded = null;
  for (const line of text.split('\n')) {
    if (!line.startsWith(';; ')) continue;
    const colon = line.indexOf(':', 3);
    assert.notEqual(colon, -1, line);
    const key = line.slice(3, colon), value = line.slice(colon + 2);
    const previous = last;
    last = null;
    switch (key) {
      case 'args': c.args = value.split(/\s+/).filter(Boolean); break;
      case 'source-name': c.sourceName = value; break;
      case 'source-hex':
        if (!hexSource) c.source = Buffer.alloc(0);
        hexSource = true;
        lastAdded = fromHex(value);
        c.source = Buffer.concat([c.source, lastAdded]);
        last = 'source';
        break;
      case 'times':
        assert.ok(previous, 'times follows source-hex or image');
        for (let i = 1; i < Number(value); ++i) {
          if (previous === 'source') c.source = Buffer.concat([c.source, lastAdded]);
          else c.image.push(lastAdded);
        }
        break;
      case 'stdin': c.stdin = true; break;
      case 'before': {
        const [name, ...bytes] = value.split(/\s+/);
        c.before.push([name, fromHex(bytes.join(''))]);
        break;
      }
      case 'stdout': c.stdout.push(Buffer.from(value + '\n')); break;
      case 'stdout-hex': c.stdout.push(fromHex(value)); break;
      case 'image': lastAdded = fromHex(value); c.image.push(lastAdded); last = 'image'; break;
      case 'link': case 'symlink': c.links.push([key, ...value.split(/\s+/)]); break;
      case 'output-file': c.output = value; break;
      case 'absent': c.absent.push(value); break;
      case 'exit': c.exit = Number(value); break;
      default: assert.fail(`unknown key in ${line}`);
    }
  }
  return c;
}

const names = fs.readdirSync(cases).filter((f) => f.endsWith('.s')).sort();

test('there are golden cases to run', () => assert.ok(names.length > 20, `${names.length} cases`));

// The program with args in dir, the input on standard input: its status and both streams.
function run(args, dir, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [launcher, program, ...args], { cwd: dir });
    const out = [], err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout: Buffer.concat(out), stderr: Buffer.concat(err) }));
    child.stdin.on('error', () => {});
    child.stdin.end(input);
  });
}

test('the golden cases', { concurrency: 8 }, async (t) => {
  await Promise.all(names.map((name) => t.test(name, async () => {
    const c = readCase(fs.readFileSync(path.join(cases, name)));
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-golden-'));
    try {
      fs.writeFileSync(path.join(dir, c.sourceName), c.source);
      for (const [file, bytes] of c.before) fs.writeFileSync(path.join(dir, file), bytes);
      for (const [kind, link, target] of c.links) {
        if (kind === 'link') fs.linkSync(path.join(dir, target), path.join(dir, link));
        else fs.symlinkSync(target, path.join(dir, link));
      }
      const r = await run(c.args, dir, c.stdin ? c.source : '');
      assert.equal(r.stdout.toString('hex'), Buffer.concat(c.stdout).toString('hex'),
                   `standard output:\n${r.stdout}\nstandard error:\n${r.stderr}`);
      assert.equal(r.stderr.toString(), '');
      assert.equal(r.status, c.exit);
      if (c.output !== 'none') {
        const out = path.join(dir, c.output);
        assert.ok(fs.existsSync(out), `${c.output} exists`);
        assert.equal(fs.readFileSync(out).toString('hex'), Buffer.concat(c.image).toString('hex'));
      }
      for (const file of c.absent) assert.ok(!fs.existsSync(path.join(dir, file)), `${file} is absent`);
      assert.ok(fs.readFileSync(path.join(dir, c.sourceName)).equals(c.source), 'the input is unchanged');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  })));
});
