// The page's core, the WebAssembly behind web/wasm/api.cc, under Node: its image and listing
// equal the native programs' for every example, and its records place the lines, words and
// messages where an editor shows them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo, wasmBuild, nativeBuild } from './paths.mjs';
import { wrapCore, lineAt, lineCount } from '../src/core.js';
import { wordFields } from '../src/fields.js';

const require = createRequire(import.meta.url);
const createVelm = require(path.join(wasmBuild, 'velm.js'));
const core = wrapCore(await createVelm({ wasmBinary: fs.readFileSync(path.join(wasmBuild, 'velm.wasm')) }));
// Every line of an assembly, its words and rows as plain arrays.
const linesOf = ({ lines }) => Array.from({ length: lineCount(lines) }, (_, i) => {
  const { a, w, r, g } = lineAt(lines, i);
  return { a, w: [...w], r: [...r], g };
});
const examples = fs.readdirSync(path.join(repo, 'examples')).filter((f) => f.endsWith('.s')).sort();

test('every example gives velm-ass\'s image and velm-list\'s listing', () => {
  assert.ok(examples.length >= 3);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-api-'));
  try {
    for (const name of examples) {
      const source = path.join(repo, 'examples', name);
      const image = path.join(dir, 'out.img');
      execFileSync(path.join(nativeBuild, 'velm-ass'), [source, image]);
      const { result, image: bytes } = core.assemble(fs.readFileSync(source, 'utf8'));
      assert.equal(result.status, 0, name);
      assert.deepEqual(result.messages, [], name);
      assert.ok(Buffer.from(bytes).equals(fs.readFileSync(image)), `${name}: the image differs`);
      assert.equal(result.size, bytes.length);
      // velm-list names the source in its messages only; the listing's rows are the same.
      const listed = spawnSync(path.join(nativeBuild, 'velm-list'), [source], { encoding: 'utf8' });
      assert.equal(core.listing(), listed.stdout, `${name}: the listing differs`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('lines carry their address, words and rows; data words have no row', () => {
  const lines = linesOf(core.assemble('start:  ADDI $t0, $zero, 5\n; a comment\n        LI $t1, 0x12345\n        DB "abcde"\n        DC 7\n        DS 100\n'));
  const rows = core.tables().rows;
  const [add, comment, li, db, dc, ds] = lines;
  assert.equal(lines.length, 6);
  assert.deepEqual([add.a, comment.a, li.a, db.a, dc.a], [0, 4, 4, 12, 20]);
  assert.deepEqual(add.w, [0x20080005]);
  assert.equal(rows[add.r[0]].name, 'ADDI');
  assert.deepEqual(comment.w, []);
  assert.deepEqual(li.r.map((r) => rows[r].name), ['LUI', 'ORI']);
  assert.deepEqual(db.w, [0x61626364, 0x65000000]);
  assert.deepEqual(db.r, [-1, -1]);
  assert.deepEqual(dc.w, [7]);
  assert.deepEqual(dc.r, [-1]);
  assert.deepEqual([ds.a, ds.w, ds.g], [24, [], 100]);
});

test('a word\'s fields follow the layout of its row', () => {
  const rows = core.tables().rows;
  const add = rows.find((r) => r.name === 'ADD');
  const f = Object.fromEntries(wordFields(add, 0x014b4820, 0).map((x) => [x.name, x.value]));
  assert.deepEqual(f, { opcode: 0, rs: 10, rt: 11, rd: 9, shamt: 0, funct: 32 });
  const beq = rows.find((r) => r.name === 'BEQ');
  const b = wordFields(beq, 0x1109fffe, 0x100);
  assert.deepEqual(b.map((x) => x.name), ['opcode', 'rs', 'rt', 'imm']);
  assert.equal(b[3].text, '-2 (to 0x000000fe)');
  const j = wordFields(rows.find((r) => r.name === 'J'), 0x08000040, 0x10000000);
  assert.equal(j[1].text, '0x0000040 (to 0x10000100)');
  assert.ok(core.tables().registers.some(([name, n]) => name === 'SP' && n === 29));
});

test('messages are velm-list\'s, of both passes, with their line and column', () => {
  const { result, image } = core.assemble('        NOP\n        ADD $t0, $t1, $bogus\n        FOO $t0\n        J nowhere\n');
  assert.equal(result.status, 1);
  assert.equal(result.pass, 1);
  assert.equal(image.length, 0);
  const byLine = result.messages.map((m) => [m.line, m.column, m.end, m.severity, m.text]);
  assert.deepEqual(byLine, [
    [2, 23, 29, 'error', '\'$bogus\' is not a register: write $0 to $15, or a name such as $t0 or $sp'],
    [3, 9, 12, 'error', 'unknown instruction \'FOO\''],
    [4, 11, 18, 'error', 'unknown symbol \'nowhere\''],
  ]);
  // An unknown symbol alone surfaces in pass 2, with the name the message quotes.
  const second = core.assemble('        J nowhere\n').result;
  assert.equal(second.pass, 2);
  assert.deepEqual(second.messages.map((m) => [m.line, m.column, m.end, m.text]), [[1, 11, 18, 'unknown symbol \'nowhere\'']]);
});

test('after a line longer than the assembler reads at once, lines keep the editor\'s numbers', () => {
  // The assembler reads the long line in pieces, each a line of its own: the pieces after the
  // first are no comment, and are reported, on the long line, after the lister's warning about
  // the long line, as velm-list orders them.
  const long = '; ' + 'x'.repeat(1200) + '\n';
  const out = core.assemble(long + '        NOP\n        FOO\n');
  const { result } = out;
  assert.deepEqual(linesOf(out).map((l) => l.a), [0, 0, 4]);
  assert.deepEqual(result.messages.map((m) => [m.line, m.column]), [[1, 1], [1, 512], [1, 1023], [3, 9]]);
  assert.match(result.messages[0].text, /line longer than 511 characters.*\[-Wlong-line\]$/);
});

test('the lister\'s warnings come as warnings on their line', () => {
  const { result } = core.assemble('        NOP\n        ADDI $t0, $t0, 70000\n');
  assert.equal(result.status, 0);
  assert.deepEqual(result.messages.map((m) => [m.line, m.severity]), [[2, 'warning']]);
  assert.match(result.messages[0].text, /does not fit in 16 bits/);
});

test('the disassembly of the last image assembles into the same bytes', () => {
  const source = fs.readFileSync(path.join(repo, 'examples', 'factorial.s'), 'utf8');
  const first = core.assemble(source).image;
  const text = core.disassembly();
  assert.match(text, /^; /);
  assert.ok(Buffer.from(core.assemble(text).image).equals(Buffer.from(first)));
});

test('an error in the first column has its column, a warning its whole range', () => {
  const { result } = core.assemble('FOO\n        ADDI $t0, $t0, 70000\n');
  assert.deepEqual(result.messages.map((m) => [m.line, m.column, m.end, m.severity]),
    [[1, 1, 4, 'error'], [2, 24, 29, 'warning']]);
});

test('a DS too short for a gap shows its zero words', () => {
  const lines = linesOf(core.assemble('        DS 2\n        DS 3\n        DC 1\n'));
  assert.deepEqual(lines.map((l) => [l.a, l.w, l.r, l.g]), [[0, [0, 0], [-1, -1], 0], [8, [], [], 3], [20, [1], [-1], 0]]);
});

test('a second run with a shorter source sees nothing of the first', () => {
  const long = '        NOP\n        ADDI $t0, $t0, 70000\n        FOO\n        NOP\n';
  core.assemble(long);
  const short = core.assemble('        NOP\n');
  assert.equal(short.result.status, 0);
  assert.deepEqual(short.result.messages, []);
  assert.deepEqual(linesOf(short).map((l) => [l.a, l.w]), [[0, [0]]]);
  assert.deepEqual([...short.image], [0, 0, 0, 0]);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-api-'));
  try {
    fs.writeFileSync(path.join(dir, 'prog.s'), '        NOP\n');
    const listed = spawnSync(path.join(nativeBuild, 'velm-list'), ['prog.s'], { cwd: dir, encoding: 'utf8' });
    assert.equal(core.listing(), listed.stdout);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('pass 2\'s unknown symbol stands beside pass 1\'s error', () => {
  // velm-ass stops after a failed first pass; velm-list runs pass 2 all the same, and so does the page.
  const { result } = core.assemble('        J nowhere\n        FOO\n        ADDI $t0, $t0, 70000\n');
  assert.equal(result.status, 1);
  assert.equal(result.pass, 1);
  assert.deepEqual(result.messages.map((m) => [m.line, m.severity, m.text]),
    [[1, 'error', 'unknown symbol \'nowhere\''],
      [2, 'error', 'unknown instruction \'FOO\''],
      [3, 'warning', 'immediate 70000 does not fit in 16 bits (-32768..65535): kept as 0x1170 [-Wimmediate]']]);
});

test('a note follows its message, at the place it names', () => {
  const { result } = core.assemble('x:      NOP\n        NOP\n  x:    NOP\n');
  assert.equal(result.status, 0);
  assert.deepEqual(result.messages.map((m) => [m.line, m.column, m.end, m.severity, m.text]),
    [[3, 3, 4, 'warning', '\'x\' defined again; the newest definition wins [-Wredefined]'],
      [1, 1, 2, 'note', '\'x\' first defined here']]);
});

// velm-list's JSON diagnostics as the page's messages: each diagnostic, then its notes.
function listedMessages(source) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-api-'));
  try {
    fs.writeFileSync(path.join(dir, 'prog.s'), source);
    const listed = spawnSync(path.join(nativeBuild, 'velm-list'), ['--diagnostics-format=json', 'prog.s', '-o', '/dev/null'],
      { cwd: dir, encoding: 'utf8' });
    const place = (d) => ({ line: d.line, column: d.column.start, end: d.column.end });
    return JSON.parse(listed.stderr).flatMap((d) => [
      { ...place(d), severity: d.severity, text: d.text + (d.severity === 'warning' ? ` [-W${d.kind}]` : '') },
      ...d.notes.map((n) => ({ ...place(n), severity: 'note', text: n.text }))]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('the page\'s messages are velm-list\'s diagnostics', () => {
  const sources = examples.map((name) => fs.readFileSync(path.join(repo, 'examples', name), 'utf8')).concat([
    '_start: ADD $t10, $t1, $t2\n        J nowhere\n',
    '        LW $t0, 4($t1\n        BEQ $t0, $t1, far\n        LI $t2, 0x123456789\nlab:    NOP\nlab:    NOP\n        J lab2\n',
    'x:      EQU 5\nx:      EQU 6\n        ADDI $t0, $t0, x\n        DS later\n        ORG 12\nlater:  NOP\n        ADDU $t0\n',
    '        NOP\r\n        FOO\r\n        J nowhere\r\n',
  ]);
  for (const source of sources) {
    const want = listedMessages(source);
    assert.deepEqual(core.assemble(source).result.messages, want, source);
  }
  // The sources with errors have errors of both passes.
  const both = core.assemble(sources[examples.length]).result.messages.map((m) => m.text);
  assert.ok(both.some((t) => /not a register/.test(t)) && both.some((t) => /unknown symbol/.test(t)), both.join('\n'));
});

test('the disassembly names targets with the source\'s labels', () => {
  const source = 'start:  ADDI $t0, $t0, 1\nloop:   BNE $t0, $t1, loop\n        J start\ntwice:  NOP\ntwice:  BEQ $t0, $t0, twice\nk:      EQU 0\n        J k\n';
  const first = core.assemble(source).image;
  const text = core.disassembly();
  assert.match(text, /^start:$/m);
  assert.match(text, /^loop:$/m);
  assert.match(text, /BNE +\$t0, \$t1, loop\b/);
  assert.match(text, /J +start\b/);
  // A name defined twice, and a constant, keep the disassembler's own names.
  assert.doesNotMatch(text, /twice|\bk\b/);
  assert.match(text, /BEQ +\$t0, \$t0, L0000001[0-9a-f]/);
  assert.ok(Buffer.from(core.assemble(text).image).equals(Buffer.from(first)));
});
