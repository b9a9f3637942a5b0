// The page's simulator, velm-run's machine behind web/wasm/simulator.cc, under Node: what a run
// writes, the status it ends with and the words of its end equal the native velm-run's, however
// the run is cut into slices; breakpoints stop before their word.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, wasmBuild, nativeBuild } from './paths.mjs';
import { wrapCore } from '../src/core.js';

const require = createRequire(import.meta.url);
const createVelm = require(path.join(wasmBuild, 'velm.js'));
const { machine } = wrapCore(await createVelm({ wasmBinary: fs.readFileSync(path.join(wasmBuild, 'velm.wasm')) }));
const decode = (chunks) => Buffer.concat(chunks.map((c) => Buffer.from(c))).toString('latin1');

// The native velm-run on the source as prog.s, in a folder of its own.
function nativeRun(source, input = '', args = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-machine-'));
  try {
    fs.writeFileSync(path.join(dir, 'prog.s'), source);
    const r = spawnSync(path.join(nativeBuild, 'velm-run'), [...args, 'prog.s'], { cwd: dir, input, encoding: 'latin1' });
    return { out: r.stdout, err: r.stderr, status: r.status };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The page's run of it, in slices of `slice` instructions: the output, the end's words and status.
function pageRun(source, input = '', { slice = 1000000, maxSteps = 0, breaks = [] } = {}) {
  const loaded = machine.load(source, input, { maxSteps });
  if (!loaded.loaded) return { out: '', err: loaded.message, status: loaded.status, slices: 0 };
  const chunks = [];
  let r, slices = 0;
  do {
    r = machine.run(slice, breaks);
    chunks.push(r.output);
    ++slices;
  } while (r.state !== 'ended' && slices < 1e6);
  // velm-run writes a source's warnings before the run, and its end's words after it.
  return { out: decode(chunks), err: loaded.message + r.message, status: r.status, slices, last: r };
}

const examples = fs.readdirSync(path.join(repo, 'examples')).filter((f) => f.endsWith('.s')).sort();

test('every example writes and ends as under velm-run, in one slice or in slices of 3', () => {
  assert.ok(examples.length >= 5);
  for (const name of examples) {
    const source = fs.readFileSync(path.join(repo, 'examples', name), 'latin1');
    const want = nativeRun(source);
    assert.equal(want.status, 0, `${name}: ${want.err}`);
    for (const slice of [1000000, 3]) {
      const got = pageRun(source, '', { slice });
      assert.deepEqual([got.out, got.err, got.status], [want.out, want.err, want.status], `${name} in slices of ${slice}`);
    }
  }
  assert.equal(pageRun(fs.readFileSync(path.join(repo, 'examples', 'hello.s'), 'latin1')).out, 'Hello, Velm!\n');
});

// Every way a program ends badly, and input read to its end: velm-run's words and status.
const programs = [
  ['illegal instruction', '  NOP\n  DC 0xfc000000\n'],
  ['unknown system call', '  SYSCALL 99\n'],
  ['BREAK', '  LI $a0, 7\n  SYSCALL 1\n  BREAK 5\n'],
  ['misaligned access', '  LI $t0, 2\n  LW $t1, 0($t0)\n'],
  ['misaligned target', '  LI $t0, 2\n  JR $t0\n'],
  ['overflow', '  LUI $t0, 0x7fff\n  ADD $t1, $t0, $t0\n'],
  ['division by zero', '  DIV $t0, $zero\n'],
  ['access outside memory', '  LW $t0, 0($sp)\n'],
  ['jump outside memory', '  J 0x2000000\n'],
  ['fetch outside memory', '  B 0xfffffc\n'],
  ['a string past the end', '  LI $a0, 0xfffff0\n  SLL $a0, $a0, 4\n  SYSCALL 4\n'],
  ['a line longer than the assembler reads at once', '; ' + 'x'.repeat(1200) + '\n  NOP\n  DIV $t0, $zero\n'],
  ['a source that does not assemble', '  NOP\n  FOO $t0\n  J nowhere\n'],
  ['the input read to its end', '  SYSCALL 5\n  MOVE $a0, $v0\n  SYSCALL 1\n  SYSCALL 12\n  MOVE $a0, $v0\n  SYSCALL 11\n' +
    '  LI $a0, 0x100\n  LI $a1, 5\n  SYSCALL 8\n  SYSCALL 4\n  SYSCALL 12\n  MOVE $a0, $v0\n  SYSCALL 17\n', '  -42 more\nxabcdefg\n'],
  ['output past the console\'s buffer', '  LI $t0, 20000\nl: LI $a0, 0x41\n  SYSCALL 11\n  SUBIU $t0, $t0, 1\n  BNE $t0, $zero, l\n  SYSCALL 10\n'],
];

test('faults, errors and input: velm-run\'s output, words and status', () => {
  for (const [what, source, input = ''] of programs) {
    const want = nativeRun(source, input);
    assert.notEqual(want.err + want.out, '', what);
    const got = pageRun(source, input, { slice: 7 });
    assert.ok(got.out === want.out, `${what}: the output differs (${got.out.length} bytes, velm-run's ${want.out.length})`);
    assert.deepEqual([got.err, got.status], [want.err, want.status], what);
  }
});

test('the step limit ends a runaway as velm-run\'s --max-steps does, and no slice runs past it', () => {
  const loop = 'loop: ADDIU $t0, $t0, 1\n      B loop\n';
  const want = nativeRun(loop, '', ['--max-steps', '2500']);
  assert.equal(want.status, 124);
  const got = pageRun(loop, '', { slice: 1000, maxSteps: 2500 });
  assert.deepEqual([got.err, got.status, got.last.stop, got.last.steps, got.slices], [want.err, 124, 'max-steps', 2500, 3]);
  assert.equal(got.last.registers[8], 1250);
  // Without a limit the slices go on.
  machine.load(loop);
  for (let i = 0; i < 3; ++i) assert.equal(machine.run(1000).state, 'paused');
  assert.equal(machine.run(1000).steps, 4000);
});

test('a breakpoint stops before its word, and the run goes on from there', () => {
  const source = '  LI $t0, 3\nl: SUBIU $t0, $t0, 1\n  BNE $t0, $zero, l\n  LI $a0, 9\n  SYSCALL 17\n';
  machine.load(source);
  const stops = [];
  for (let r = machine.run(1000, [4, 12]); ; r = machine.run(1000, [4, 12])) {
    stops.push([r.state, r.pc, r.registers[8]]);
    if (r.state === 'ended') break;
  }
  assert.deepEqual(stops, [
    ['breakpoint', 4, 3], ['breakpoint', 4, 2], ['breakpoint', 4, 1], ['breakpoint', 12, 0], ['ended', 16, 0],
  ]);
  // Steps and a run after them: registers as the instructions leave them; an ended machine stays so.
  machine.load(source);
  assert.deepEqual([...machine.registers().subarray(8, 9)], [0]);
  assert.equal(machine.registers()[29], 16 << 20);
  const first = machine.step();
  assert.deepEqual([first.state, first.pc, first.steps, first.registers[8]], ['paused', 4, 1, 3]);
  const end = machine.run(1000);
  assert.deepEqual([end.state, end.status, end.steps], ['ended', 9, 9]);
  assert.deepEqual([machine.step().steps, machine.run(5).steps], [9, 9]);
});

test('the memory view reads the machine\'s bytes, big-endian, and stops at its end', () => {
  machine.load('  LI $t0, 0x11223344\n  SW $t0, 0x40($zero)\n  SYSCALL 10\n');
  machine.run(10);
  assert.deepEqual([...machine.memory(0x40, 4)], [0x11, 0x22, 0x33, 0x44]);
  assert.equal(machine.memory((16 << 20) - 2, 16).length, 2);
  assert.equal(machine.memory(0xffffff00, 16).length, 0);
  // With delay slots the word after a jump runs before it.
  const slots = '  J there\n  LI $a0, 5\nthere: SYSCALL 17\n';
  machine.load(slots, '', { delaySlots: true });
  assert.equal(machine.run(100).status, 5);
  assert.equal(nativeRun(slots, '', ['--delay-slots']).status, 5);
  machine.load(slots);
  assert.equal(machine.run(100).status, 0);
});

test('how fast the page\'s machine runs, with and without breakpoints (a figure, not a check)', (t) => {
  machine.load('loop:   ADDIU $t0, $t0, 1\n        SLTU  $t1, $t0, $t2\n        B     loop\n');
  // A slice ends at 2,000,000 instructions or 20 ms: the rate is of the instructions it ran.
  const rate = (breaks) => {
    const rates = [];
    for (let i = 0; i < 5; ++i) {
      const started = performance.now(), before = machine.run(0).steps;
      const r = machine.run(2000000, breaks);
      rates.push([(r.steps - before) / (performance.now() - started), r.steps - before]);
      assert.equal(r.state, 'paused');
    }
    rates.sort((a, b) => a[0] - b[0]);
    return `${(rates[2][0] / 1000).toFixed(0)} M instructions/s (median of 5 slices, ${rates[2][1]} instructions in that one)`;
  };
  t.diagnostic(`the machine under Node: ${rate([])}; with a breakpoint: ${rate([0x1000])}`);
});

// A program that fills memory with text and prints it in a loop: each slice ends soon after 64 KB
// of output, and the output it hands over is bounded (its tail, the rest counted as dropped).
test('a slice ends by its output, and keeps at most the tail of what a flood of output wrote', () => {
  const flood = '        LI $t0, 0x10000\n        LI $t1, 0x41\n        LI $t2, 0x110000\nfill:   SB $t1, 0($t0)\n' +
    '        ADDIU $t0, $t0, 1\n        BNE $t0, $t2, fill\nloop:   LI $a0, 0x10000\n        SYSCALL 4\n        B loop\n';
  machine.load(flood);
  let first = machine.run(100000000);
  while (first.output.length === 0) first = machine.run(100000000);
  assert.equal(first.state, 'paused');
  assert.ok(first.output.length <= 256 << 10, `${first.output.length} bytes handed over`);
  assert.ok(first.dropped > 0);
  const next = machine.run(100000000);
  // One SYSCALL 4 writes 1 MiB: the slice after the first ends after one of them.
  assert.deepEqual([next.output.length, next.dropped, next.steps - first.steps <= 3], [256 << 10, 768 << 10, true]);
  assert.ok(next.output.every((b) => b === 0x41));
  // A line printed at a time: the slice ends once 64 KB were written, none dropped.
  machine.load('loop:   LA $a0, text\n        SYSCALL 4\n        B loop\ntext:   DB "0123456789abcdef"\n');
  const lines = machine.run(100000000);
  assert.deepEqual([lines.output.length >= 64 << 10, lines.output.length < (64 << 10) + 16, lines.dropped], [true, true, 0]);
});

// Interactive input: a read that finds nothing waits, and says whether it wants a line or a byte.
test('a read with no input left waits for more, and the end of input is given apart', () => {
  const source = '        SYSCALL 5\n        MOVE $a0, $v0\n        SYSCALL 1\n        SYSCALL 12\n        MOVE $a0, $v0\n' +
    '        SYSCALL 11\n        LI $a0, 0x100\n        LI $a1, 16\n        SYSCALL 8\n        SYSCALL 4\n        SYSCALL 12\n' +
    '        MOVE $a0, $v0\n        SYSCALL 17\n';
  machine.load(source, '4', { interactive: true });
  const said = [];
  const take = (r) => said.push([r.state, r.wants, r.pc, Buffer.from(r.output).toString('latin1')]);
  take(machine.run(1000));             // "4" without its newline: SYSCALL 5 reads it, then waits at 12
  machine.input('x');
  take(machine.run(1000));
  take(machine.step());                 // a step at a waiting read does not run it
  machine.input('a line\n');
  take(machine.run(1000));
  machine.input('', true);
  take(machine.run(1000));
  assert.deepEqual(said, [
    ['input', 'byte', 12, '4'], ['input', 'line', 32, 'x'], ['input', 'line', 32, ''], ['input', 'byte', 40, 'a line\n'],
    ['ended', undefined, 48, ''],
  ]);
  assert.equal(machine.run(0).status, 255);  // SYSCALL 12 at the end of input reads -1
  // Not interactive: the end of the input given is the end of input, as under velm-run.
  machine.load(source, '4');
  assert.equal(machine.run(1000).state, 'ended');
});

// Step over, finish and the calls, as velm-run's debugger has next, finish and backtrace.
test('next runs through a call, finish runs to its return, and the calls are followed', () => {
  const source = 'main:   JAL  f\n        LI   $a0, 1\n        SYSCALL 17\nf:      ADDIU $sp, $sp, -4\n        SW   $ra, 0($sp)\n' +
    '        JAL  g\n        LW   $ra, 0($sp)\n        ADDIU $sp, $sp, 4\n        JR   $ra\ng:      LI   $v0, 7\n        JR   $ra\n';
  machine.load(source);
  const at = (r) => [r.state, r.pc, r.done, machine.calls().calls.map((c) => [c.site, c.target])];
  assert.deepEqual(at(machine.run(100, [], 1)), ['paused', 4, true, []]);            // next over JAL f
  machine.load(source);
  assert.deepEqual(at(machine.step()), ['paused', 12, true, [[0, 12]]]);              // into f
  assert.deepEqual(at(machine.run(100, [], 1)), ['paused', 16, true, [[0, 12]]]);
  assert.deepEqual(at(machine.run(100, [], 1)), ['paused', 20, true, [[0, 12]]]);
  assert.deepEqual(at(machine.run(100, [], 1)), ['paused', 24, true, [[0, 12]]]);     // over JAL g
  assert.deepEqual(at(machine.run(100, [], 2)), ['paused', 4, true, []]);             // out of f
  const refused = machine.run(100, [], 2);
  assert.deepEqual([refused.pc, refused.refused], [4, 'no call to finish: no call seen that has not returned']);
  // A breakpoint inside the call stops a next.
  machine.load(source);
  assert.deepEqual(at(machine.run(100, [36], 1)), ['breakpoint', 36, undefined, [[0, 12], [20, 36]]]);
  // A next whose call outlasts its slice goes on in the next slices (mode 3) to the return.
  machine.load('        JAL  f\n        SYSCALL 10\nf:      LI   $t0, 100\nl:      SUBIU $t0, $t0, 1\n        BNE  $t0, $zero, l\n        JR   $ra\n');
  const slices = [];
  for (let r = machine.run(10, [], 1); ; r = machine.run(10, [], 3)) {
    slices.push(r.state);
    if (r.done || r.state === 'ended') break;
  }
  assert.deepEqual([slices.length > 10, slices.at(-1), machine.registers()[34], machine.registers()[8]], [true, 'paused', 4, 0]);
  // A run at full speed follows no call, and says so.
  machine.load(source);
  machine.run(3);
  assert.equal(machine.calls().followed, false);
});
