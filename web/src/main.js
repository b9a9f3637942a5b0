// The workbench page: the editor, the assembly as you type (in a worker), the words beside each
// line, the messages, the disassembly, downloads, examples, links that carry the source, and the
// machine: running and stepping, breakpoints, the console, the registers and the memory.
import { EditorState, StateEffect, StateField, Compartment, RangeSet } from '@codemirror/state';
import {
  EditorView, keymap, lineNumbers, gutter, GutterMarker, hoverTooltip, highlightActiveLine,
  highlightActiveLineGutter, drawSelection, Decoration,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { syntaxHighlighting, HighlightStyle } from '@codemirror/language';
import { setDiagnostics, lintKeymap } from '@codemirror/lint';
import { searchKeymap, highlightSelectionMatches } from '@codemirror/search';
import { tags } from '@lezer/highlight';
import { velmLanguage, takeTables } from './language.js';
import { wordFields, hex8 } from './fields.js';
import { lineAt, lineCount, noLines } from './core.js';
import { encodeSource, decodeSource } from './share.js';
import examples from 'velm-examples';

const $ = (id) => document.getElementById(id);
const DebounceMs = 150;

// ---- The worker: one request at a time, answered in order.

const worker = new Worker('worker.js');
const waiting = new Map();
let nextId = 1;
worker.onmessage = (event) => {
  const done = waiting.get(event.data.id);
  waiting.delete(event.data.id);
  if (event.data.error) done.reject(new Error(event.data.error));
  else done.resolve(event.data);
};
function ask(kind, extra = {}) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    worker.postMessage({ id, kind, ...extra });
  });
}

// ---- What the last assembly gave

let tables = { rows: [], registers: [] };
let last = { result: { messages: [], status: 0, size: 0, kept: 0, pass: 2 }, lines: noLines, image: new Uint8Array(0), ms: 0 };
let fileBase = 'program';
let listingText = null;         // the listing of the assembly shown, once the worker has made it

// ---- The words beside each line

const setLines = StateEffect.define();
const linesField = StateField.define({
  create: () => noLines,
  update: (lines, tr) => {
    for (const e of tr.effects) if (e.is(setLines)) return e.value;
    return lines;
  },
});

class WordsMarker extends GutterMarker {
  constructor(text) {
    super();
    this.text = text;
  }
  eq(other) { return other.text === this.text; }
  toDOM() { return document.createTextNode(this.text); }
}

// "address word word", with "+N" for the words past two, or the gap's size.
function wordsText(entry) {
  if (!entry) return '';
  let text = hex8(entry.a);
  if (entry.w.length) {
    text += ' ' + [...entry.w.subarray(0, 2)].map(hex8).join(' ');
    if (entry.w.length > 2) text += ` +${entry.w.length - 2}`;
  } else if (entry.g) {
    text += ` 00000000 x ${entry.g}`;
  }
  return text;
}

const wordsGutter = gutter({
  class: 'cm-words',
  lineMarker(view, line) {
    const entry = lineAt(view.state.field(linesField), view.state.doc.lineAt(line.from).number - 1);
    return entry ? new WordsMarker(wordsText(entry)) : null;
  },
  lineMarkerChange: (update) => update.transactions.some((tr) => tr.effects.some((e) => e.is(setLines))),
  initialSpacer: () => new WordsMarker('00000000 00000000 00000000 +9'),
});

// ---- A statement's words and fields

function describeLine(number) {
  const entry = lineAt(view.state.field(linesField), number - 1);
  const box = document.createElement('div');
  box.className = 'fields';
  if (!entry) {
    box.textContent = `Line ${number}: not assembled yet.`;
    return box;
  }
  const head = document.createElement('p');
  head.textContent = `Line ${number} at 0x${hex8(entry.a)}` + (entry.g ? `: ${entry.g} zero words` : entry.w.length ? '' : ': no words');
  box.append(head);
  entry.w.forEach((word, i) => {
    const address = (entry.a + 4 * i) >>> 0;
    const row = tables.rows[entry.r[i]];
    const p = document.createElement('p');
    p.className = 'word';
    p.textContent = `0x${hex8(word)}` + (row ? ` ${row.name} ${row.form}` : ' data');
    box.append(p);
    const fields = wordFields(row, word, address);
    if (fields.length) {
      const table = document.createElement('table');
      const names = table.insertRow();
      const values = table.insertRow();
      for (const f of fields) {
        const th = document.createElement('th');
        th.scope = 'col';
        th.textContent = f.name;
        th.title = `bits ${f.bits}`;
        names.append(th);
        values.insertCell().textContent = f.text;
      }
      box.append(table);
    }
  });
  return box;
}

const fieldsHover = hoverTooltip((view, pos) => {
  const line = view.state.doc.lineAt(pos);
  const entry = lineAt(view.state.field(linesField), line.number - 1);
  if (!entry || !entry.w.length) return null;
  return { pos: line.from, end: line.to, above: true, create: () => ({ dom: describeLine(line.number) }) };
});

// ---- Breakpoints in their own gutter, and the line of the word the machine runs next

const toggleBreak = StateEffect.define();     // the line's start
class BreakMarker extends GutterMarker {
  constructor(on) {
    super();
    this.on = on;
  }
  eq(other) { return other.on === this.on; }
  toDOM() {
    const dot = document.createElement('span');
    dot.className = this.on ? 'cm-break' : 'cm-nobreak';
    dot.textContent = '\u25cf';
    dot.title = this.on ? 'Breakpoint: a run stops before this line' : 'Click for a breakpoint';
    return dot;
  }
}
// Every line has a place in the gutter, to click whether it holds a breakpoint or not.
const breakMarker = new BreakMarker(true), noBreakMarker = new BreakMarker(false);
const breaksField = StateField.define({
  create: () => RangeSet.empty,
  update(set, tr) {
    set = set.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(toggleBreak)) continue;
      const line = tr.state.doc.lineAt(e.value);
      let on = false;
      set.between(line.from, line.to, () => { on = true; });
      set = on ? set.update({ filter: (from) => from < line.from || from > line.to, filterFrom: line.from, filterTo: line.to })
        : set.update({ add: [breakMarker.range(line.from)] });
    }
    return set;
  },
});
function toggleBreakAt(v, pos) {
  v.dispatch({ effects: toggleBreak.of(pos) });
  const line = v.state.doc.lineAt(pos);
  $('machine-said').textContent = `${breakLines().includes(line.number) ? 'A breakpoint on' : 'No breakpoint on'} line ${line.number}.`;
  return true;
}
const breakGutter = gutter({
  class: 'cm-breaks',
  lineMarker(v, line) {
    let on = false;
    v.state.field(breaksField).between(line.from, line.to, () => { on = true; });
    return on ? breakMarker : noBreakMarker;
  },
  lineMarkerChange: (update) => update.startState.field(breaksField) !== update.state.field(breaksField),
  initialSpacer: () => noBreakMarker,
  domEventHandlers: { mousedown: (v, line) => toggleBreakAt(v, line.from) },
});
// The lines (from 1) that hold a breakpoint.
function breakLines() {
  const lines = new Set();
  const { doc } = view.state;
  for (let it = view.state.field(breaksField).iter(); it.value; it.next()) lines.add(doc.lineAt(it.from).number);
  return [...lines].sort((a, b) => a - b);
}

const setPcLine = StateEffect.define();       // a line from 1, or 0: none
const pcLine = Decoration.line({ class: 'cm-pc-line', attributes: { 'aria-current': 'step' } });
const pcField = StateField.define({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes);
    for (const e of tr.effects)
      if (e.is(setPcLine)) deco = e.value ? Decoration.set([pcLine.range(tr.state.doc.line(e.value).from)]) : Decoration.none;
    return deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// ---- The editor

const highlight = HighlightStyle.define([
  { tag: tags.comment, class: 'tok-comment' },
  { tag: tags.keyword, class: 'tok-keyword' },
  { tag: tags.processingInstruction, class: 'tok-directive' },
  { tag: tags.labelName, class: 'tok-label' },
  { tag: tags.special(tags.variableName), class: 'tok-register' },
  { tag: tags.variableName, class: 'tok-symbol' },
  { tag: tags.number, class: 'tok-number' },
  { tag: tags.string, class: 'tok-string' },
  { tag: tags.invalid, class: 'tok-invalid' },
]);
const language = new Compartment();

let timer = 0;
const view = new EditorView({
  parent: $('editor'),
  state: EditorState.create({
    doc: '',
    extensions: [
      breaksField, breakGutter, lineNumbers(), wordsGutter, pcField, highlightActiveLineGutter(), history(), drawSelection(), highlightActiveLine(),
      highlightSelectionMatches(), language.of(velmLanguage()), syntaxHighlighting(highlight), linesField, fieldsHover,
      keymap.of([
        { key: 'F9', run: (v) => toggleBreakAt(v, v.state.selection.main.head) },
        { key: 'F10', run: () => (stepMachine(), true) },
        { key: 'Mod-Enter', run: () => (runMachine(), true) },
        ...defaultKeymap, ...historyKeymap, ...searchKeymap, ...lintKeymap, indentWithTab,
      ]),
      EditorView.contentAttributes.of({ 'aria-label': 'Velm source', 'aria-describedby': 'editor-help status' }),
      EditorView.updateListener.of((update) => {
        if (update.docChanged) {
          // Not within the editor's update: dropping the machine clears the line it stood at.
          queueMicrotask(() => dropMachine('The source changed: the next Run or Step starts anew.'));
          clearTimeout(timer);
          timer = setTimeout(assembleNow, DebounceMs);
        }
        if (update.docChanged || update.selectionSet || update.transactions.some((tr) => tr.effects.some((e) => e.is(setLines))))
          showCursorLine();
      }),
    ],
  }),
});

function setSource(text) {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
}

// ---- Assembling

let inFlight = null;
let again = false;
const settled = [];     // promises waiting for the page to show the doc as it is

// Assembles the doc as it is now; a change while the worker is busy is assembled after.
function assembleNow() {
  clearTimeout(timer);
  if (inFlight) {
    again = true;
    return;
  }
  const doc = view.state.doc;
  inFlight = ask('assemble', { text: doc.toString() }).then((reply) => {
    inFlight = null;
    if (again || view.state.doc !== doc) {
      again = false;
      assembleNow();
      return;
    }
    last = { result: reply.result, lines: reply.lines, image: new Uint8Array(reply.image), ms: reply.ms };
    show(doc);
    while (settled.length) settled.shift()();
  }, (e) => {
    inFlight = null;
    $('status').textContent = `The assembler stopped: ${e.message}`;
  });
}

// A position from a line and a column that counts the line's bytes from 1.
function positionAt(doc, lineNumber, byteColumn) {
  const line = doc.line(Math.min(Math.max(lineNumber, 1), doc.lines));
  let bytes = 1, i = 0;
  const text = line.text;
  while (i < text.length && bytes < byteColumn) {
    const c = text.codePointAt(i);
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    i += c >= 0x10000 ? 2 : 1;
  }
  return line.from + i;
}

function diagnosticOf(doc, m) {
  const line = doc.line(Math.min(Math.max(m.line, 1), doc.lines));
  let from, to;
  if (m.column) {
    from = positionAt(doc, m.line, m.column);
    to = Math.max(from, positionAt(doc, m.line, m.end));
  } else {
    from = line.from + (line.text.length - line.text.trimStart().length);
    to = line.to;
  }
  return { from, to, severity: m.severity, message: m.text, source: m.column ? undefined : 'line' };
}

function show(doc) {
  const { result, lines, ms } = last;
  const lineMessages = result.messages.filter((m) => m.line > 0 && m.line <= doc.lines);
  view.dispatch(setDiagnostics(view.state, lineMessages.map((m) => diagnosticOf(doc, m))));
  view.dispatch({ effects: setLines.of(lines) });

  const errors = result.messages.filter((m) => m.severity === 'error').length;
  const warnings = result.messages.length - errors;
  const words = Math.floor(result.size / 4);
  $('status').textContent = (result.status === 0 ? `Assembled: ${result.size} bytes (${words} words)` : `Not assembled: ${errors} error${errors === 1 ? '' : 's'}`) +
    (warnings ? `, ${warnings} warning${warnings === 1 ? '' : 's'}` : '') + ` in ${ms.toFixed(1)} ms`;
  $('status').dataset.state = result.status === 0 ? 'ok' : 'failed';
  $('download-image').disabled = result.status !== 0 || result.kept !== result.size;
  $('download-listing').disabled = false;
  // The listing is asked for as soon as an assembly is shown, so that the button hands it over
  // at once: a download begun only after waiting for the worker may be refused by a busy browser.
  listingText = null;
  const shownFor = last;
  ask('listing').then((r) => { if (last === shownFor) listingText = r.text; }, () => {});

  const list = $('problems');
  list.replaceChildren();
  for (const m of result.messages) {
    const li = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = m.severity;
    button.textContent = (m.line ? `Line ${m.line}` + (m.column ? `:${m.column}` : '') : 'Assembly') + `: ${m.severity}: ${m.text}`;
    if (m.line > 0) button.onclick = () => goToLine(m.line, m.column);
    li.append(button);
    list.append(li);
  }
  $('problems-empty').hidden = result.messages.length > 0;
  $('tab-problems').textContent = `Problems (${result.messages.length})`;
  if (!$('panel-disassembly').hidden) showDisassembly();
  else $('disassembly').dataset.stale = 'true';
  document.body.dataset.assembled = String(Number(document.body.dataset.assembled || 0) + 1);
  saveFragment();
}

function goToLine(number, column) {
  const doc = view.state.doc;
  const pos = column ? positionAt(doc, number, column) : doc.line(Math.min(number, doc.lines)).from;
  view.dispatch({ selection: { anchor: pos }, scrollIntoView: true });
  view.focus();
}

function showCursorLine() {
  const line = view.state.doc.lineAt(view.state.selection.main.head);
  $('line-details').replaceChildren(describeLine(line.number));
}

// The disassembly in a read-only editor of its own, which lays out only the lines in sight.
const disassembly = new EditorView({
  parent: $('disassembly'),
  state: EditorState.create({
    doc: '',
    extensions: [
      EditorState.readOnly.of(true), language.of(velmLanguage()), syntaxHighlighting(highlight),
      EditorView.contentAttributes.of({ 'aria-label': 'Disassembly of the image' }),
    ],
  }),
});

async function showDisassembly() {
  $('disassembly').dataset.stale = 'false';
  const reply = await ask('disassembly');
  const text = last.result.status === 0 ? reply.text : '; The source does not assemble: no image to disassemble.';
  disassembly.dispatch({ changes: { from: 0, to: disassembly.state.doc.length, insert: text } });
}

// ---- Downloads

function download(name, bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  // The browser may read the file a good while later on a busy machine.
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

$('download-image').onclick = () => download(`${fileBase}.img`, last.image, 'application/octet-stream');
$('download-listing').onclick = async () => download(`${fileBase}.lst`, listingText ?? (await ask('listing')).text, 'text/plain');
$('download-source').onclick = () => download(`${fileBase}.s`, view.state.doc.toString(), 'text/plain');

// ---- The machine: velm-run's, in the worker, run in bounded slices so that the page never waits

const Slice = 1000000;              // instructions a request runs at most
const SliceWithBreaks = 200000;     // with breakpoints the machine steps, which takes longer
const KeptOutput = 1 << 20;         // the console keeps the last MiB of the program's output
const MemoryRows = 16;

let machine = 'idle';               // idle | paused | running | ended
let busy = false;                   // a load or a step is on its way
let stopAsked = false;
let generation = 0;                 // a new machine, or none: replies to an older one are dropped
let registers = null;               // the last ones shown, and the ones before the last action
let registersBefore = null;
let memoryShown = null;             // {address, bytes} of the memory view
let decoder = new TextDecoder();

// The conventional name of each register, as velm-run prints them: the first the tables have.
let registerNames = [];
function nameRegisters() {
  registerNames = [];
  for (const [name, n] of tables.registers) if (n < 32 && !registerNames[n]) registerNames[n] = '$' + name.toLowerCase();
  registerNames.push('hi', 'lo', 'pc');
}

function stepLimit() {
  const n = Number($('max-steps').value);
  return Number.isFinite(n) && n >= 1 ? Math.floor(n) : 0;
}

// The address of each line's first word, and the line of a word's address, from the last assembly.
function breakAddresses() {
  const addresses = [];
  const count = lineCount(last.lines);
  for (const n of breakLines()) {
    // A breakpoint on a line without words (a label alone, a comment) stops at the next word.
    for (let i = n - 1; i < count; ++i) {
      const entry = lineAt(last.lines, i);
      if (entry.w.length) {
        addresses.push(entry.a);
        break;
      }
    }
  }
  return addresses;
}
function lineOfAddress(address) {
  const count = lineCount(last.lines);
  for (let i = 0; i < count; ++i) {
    const entry = lineAt(last.lines, i);
    if (address >= entry.a && address < entry.a + 4 * entry.w.length) return i + 1;
  }
  return 0;
}

function showControls() {
  const running = machine === 'running';
  $('run').disabled = running || busy;
  $('step').disabled = running || busy;
  $('stop').disabled = !running;
  $('reset').disabled = machine === 'idle' || running;
  $('run').textContent = machine === 'paused' ? 'Continue' : 'Run';
  document.body.dataset.machine = machine;
}

function say(text, state) {
  $('run-status').textContent = text;
  $('run-status').dataset.state = state;
}

function appendOutput(bytes, final = false) {
  const out = $('console-output');
  let text = out.textContent + decoder.decode(bytes, { stream: !final });
  if (text.length > KeptOutput) text = '\u2026' + text.slice(text.length - KeptOutput);
  out.textContent = text;
  $('console').scrollTop = $('console').scrollHeight;
}

function clearConsole() {
  decoder = new TextDecoder();
  $('console-output').textContent = '';
  $('console-message').textContent = '';
}

// The registers in a grid; those that the last Run or Step changed are marked.
function showRegisters() {
  const box = $('registers');
  if (!registers) {
    box.replaceChildren();
    return;
  }
  if (box.children.length !== registers.length) {
    box.replaceChildren(...registerNames.map((name) => {
      const cell = document.createElement('div');
      cell.setAttribute('role', 'listitem');
      cell.className = 'reg';
      cell.dataset.reg = name;
      const label = document.createElement('span');
      label.className = 'name';
      label.textContent = name;
      const value = document.createElement('span');
      value.className = 'value';
      const mark = document.createElement('span');
      mark.className = 'visually-hidden';
      cell.append(label, ' ', value, mark);
      return cell;
    }));
  }
  [...box.children].forEach((cell, i) => {
    const v = registers[i];
    const changed = registersBefore !== null && i < 34 && registersBefore[i] !== v;
    cell.querySelector('.value').textContent = hex8(v);
    cell.title = `${registerNames[i]} = ${v | 0}` + (v >= 0x80000000 ? ` (${v >>> 0} unsigned)` : '');
    cell.classList.toggle('changed', changed);
    cell.lastChild.textContent = changed ? ' (changed)' : '';
  });
}

// The memory view's address: a number (0x for hexadecimal) or a register's name, on a row of 16.
function memoryView() {
  const text = $('memory-address').value.trim().toLowerCase();
  let address = 0;
  const r = registerNames.indexOf(text.startsWith('$') || ['hi', 'lo', 'pc'].includes(text) ? text : '$' + text);
  if (r >= 0 && registers) address = registers[r];
  else if (/^(0x[0-9a-f]+|[0-9]+)$/.test(text)) address = Number(text);
  address = Math.max(0, Math.min(address, 0xffffffff)) & ~15;
  return { address: address >>> 0, length: 16 * MemoryRows };
}

function showMemory(memory, view) {
  const pre = $('memory');
  if (!memory || !memory.length) {
    pre.textContent = machine === 'idle' ? 'The machine starts with Run or Step.' : 'That address is past the end of memory.';
    memoryShown = null;
    return;
  }
  const before = memoryShown && memoryShown.address === view.address ? memoryShown.bytes : null;
  const rows = [];
  for (let at = 0; at < memory.length; at += 16) {
    const row = document.createElement('div');
    row.append(hex8(view.address + at) + ' ');
    let text = '';
    for (let i = at; i < Math.min(at + 16, memory.length); ++i) {
      const b = memory[i];
      const cell = document.createElement(before && before[i] !== b ? 'mark' : 'span');
      cell.textContent = (i % 4 === 0 ? ' ' : '') + b.toString(16).padStart(2, '0');
      row.append(cell);
      text += b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.';
    }
    row.append('  ' + text);
    rows.push(row);
  }
  pre.replaceChildren(...rows);
  memoryShown = { address: view.address, bytes: memory };
}

function showPc() {
  const line = registers && machine !== 'idle' ? lineOfAddress(registers[34]) : 0;
  view.dispatch({ effects: setPcLine.of(line) });
  return line;
}

const where = (pc, line) => `0x${hex8(pc)}` + (line ? `, line ${line}` : '');

// What a reply of the worker's machine says: output, registers, memory, and how the machine stands.
function take(reply, view) {
  appendOutput(reply.output, reply.state.state === 'ended');
  registers = reply.registers;
  showRegisters();
  showMemory(reply.memory, view);
  const { state } = reply;
  const line = showPc();
  const steps = `${state.steps} step${state.steps === 1 ? '' : 's'}`;
  if (state.state === 'ended') {
    machine = 'ended';
    $('console-message').textContent = state.message;
    $('run-status').dataset.status = String(state.status);
    say(state.stop === 'exit' ? `Exited with status ${state.status} after ${steps}.`
      : state.stop === 'returned' ? `The program returned after ${steps}: status ${state.status}.`
      : state.stop === 'max-steps' ? `Stopped at the step limit, status ${state.status}.`
      : `Faulted at ${where(state.pc, line)}: status ${state.status}.`, state.stop === 'exit' || state.stop === 'returned' ? 'exit' : 'fault');
  } else if (state.state === 'breakpoint') {
    machine = 'paused';
    say(`At the breakpoint on ${where(state.pc, line)} after ${steps}.`, 'breakpoint');
  } else {
    machine = machine === 'running' && !stopAsked ? 'running' : 'paused';
    say(machine === 'running' ? `Running: ${steps}…` : `Paused at ${where(state.pc, line)} after ${steps}.`, machine);
  }
}

// Waits until the page shows the source as it is now (the breakpoints' addresses come from it).
const assembled = () => new Promise((resolve) => {
  settled.push(resolve);
  assembleNow();
});

async function loadMachine() {
  await assembled();
  const mine = ++generation;
  const reply = await ask('load', {
    text: view.state.doc.toString(), input: $('stdin').value, delaySlots: $('delay-slots').checked, maxSteps: stepLimit(),
  });
  if (mine !== generation) return false;
  clearConsole();
  delete $('run-status').dataset.status;
  if (!reply.loaded.loaded) {
    machine = 'idle';
    $('console-message').textContent = reply.loaded.message;
    $('run-status').dataset.status = String(reply.loaded.status);
    say(`Not run: the source does not assemble (status ${reply.loaded.status}).`, 'fault');
    return false;
  }
  registers = reply.registers;
  registersBefore = null;
  memoryShown = null;
  machine = 'paused';
  return true;
}

// The machine of this source: a fresh one unless one stands paused.
async function ready() {
  if (machine === 'paused') return true;
  return loadMachine();
}

async function runMachine() {
  if (busy || machine === 'running') return;
  busy = true;
  showControls();
  try {
    if (!(await ready())) return;
    const mine = generation;
    registersBefore = registers;
    stopAsked = false;
    machine = 'running';
    busy = false;
    showControls();
    say('Running…', 'running');
    for (;;) {
      const breaks = breakAddresses();
      const v = memoryView();
      const reply = await ask('run', { steps: breaks.length ? SliceWithBreaks : Slice, breaks, view: v });
      if (mine !== generation) return;
      take(reply, v);
      if (machine !== 'running') break;
    }
  } catch (e) {
    dropMachine(`The machine stopped: ${e.message}`);
  } finally {
    busy = false;
    showControls();
    document.body.dataset.stops = String(Number(document.body.dataset.stops || 0) + 1);
  }
}

async function stepMachine() {
  if (busy || machine === 'running') return;
  busy = true;
  showControls();
  try {
    if (!(await ready())) return;
    const mine = generation;
    registersBefore = registers;
    const v = memoryView();
    const reply = await ask('step', { view: v });
    if (mine !== generation) return;
    take(reply, v);
    select($('tab-machine'));
  } catch (e) {
    dropMachine(`The machine stopped: ${e.message}`);
  } finally {
    busy = false;
    showControls();
    document.body.dataset.stops = String(Number(document.body.dataset.stops || 0) + 1);
  }
}

function dropMachine(why) {
  if (machine === 'idle') return;
  ++generation;
  machine = 'idle';
  busy = false;
  registersBefore = null;
  showRegisters();
  showPc();
  say(why, 'idle');
  showControls();
}

async function refreshMemory() {
  if (machine === 'idle' || machine === 'running') {
    showMemory(null);
    return;
  }
  const v = memoryView();
  const mine = generation;
  const reply = await ask('memory', { view: v });
  if (mine === generation) showMemory(reply.memory, v);
}

$('run').onclick = runMachine;
$('step').onclick = stepMachine;
$('stop').onclick = () => {
  stopAsked = true;
};
$('reset').onclick = () => {
  dropMachine('Reset: the next Run or Step starts anew.');
  registers = null;
  showRegisters();
  showMemory(null);
};
$('memory-go').onclick = refreshMemory;
$('memory-address').onkeydown = (e) => {
  if (e.key === 'Enter') refreshMemory();
};
showControls();

// ---- Examples

const menu = $('examples');
for (const e of examples) menu.append(new Option(e.name, e.name));
menu.onchange = () => {
  const e = examples.find((x) => x.name === menu.value);
  if (!e) return;
  fileBase = e.name.replace(/\.s$/, '');
  setSource(e.text);
  menu.value = '';
  view.focus();
};

// ---- Links that carry the source

let fragmentTimer = 0;
function saveFragment() {
  clearTimeout(fragmentTimer);
  fragmentTimer = setTimeout(async () => {
    const fragment = await encodeSource(view.state.doc.toString());
    window.history.replaceState(null, '', '#' + fragment);
  }, 300);
}

$('share').onclick = async () => {
  const url = new URL(location.href);
  url.hash = await encodeSource(view.state.doc.toString());
  $('share-link').value = url.href;
  $('share-box').hidden = false;
  $('share-link').select();
  try {
    await navigator.clipboard.writeText(url.href);
    $('share-said').textContent = 'Link copied.';
  } catch {
    $('share-said').textContent = 'Copy the link above.';
  }
};

window.addEventListener('hashchange', async () => {
  const text = await decodeSource(location.hash);
  if (text !== null && text !== view.state.doc.toString()) setSource(text);
});

// ---- The side panel's tabs: arrows move between them, as in any tab list.

const tabs = [...document.querySelectorAll('[role=tab]')];
function select(tab) {
  for (const t of tabs) {
    const on = t === tab;
    t.setAttribute('aria-selected', String(on));
    t.tabIndex = on ? 0 : -1;
    $(t.getAttribute('aria-controls')).hidden = !on;
  }
  if (tab.id === 'tab-disassembly' && $('disassembly').dataset.stale !== 'false') showDisassembly();
}
for (const tab of tabs) {
  tab.onclick = () => select(tab);
  tab.onkeydown = (e) => {
    const i = tabs.indexOf(tab);
    const next = e.key === 'ArrowRight' ? tabs[(i + 1) % tabs.length] : e.key === 'ArrowLeft' ? tabs[(i + tabs.length - 1) % tabs.length] : null;
    if (next) {
      select(next);
      next.focus();
      e.preventDefault();
    }
  };
}

// ---- Start: the tables for the highlighting, then the linked source or the first example.

async function start() {
  tables = (await ask('tables')).tables;
  takeTables(tables);
  nameRegisters();
  showMemory(null);
  view.dispatch({ effects: language.reconfigure(velmLanguage()) });
  disassembly.dispatch({ effects: language.reconfigure(velmLanguage()) });
  const linked = await decodeSource(location.hash);
  const first = examples.find((e) => e.name === 'hello.s') || examples[0];
  if (linked === null && first) fileBase = first.name.replace(/\.s$/, '');
  setSource(linked ?? (first ? first.text : ''));
  assembleNow();
}
start();

if ('serviceWorker' in navigator && location.protocol !== 'file:')
  navigator.serviceWorker.register('sw.js').catch(() => {});

// For the tests and the benchmark: the editor, and a promise that the page shows a source.
window.workbench = {
  view,
  setSource,
  source: () => view.state.doc.toString(),
  shown: () => new Promise((resolve) => {
    settled.push(resolve);
    assembleNow();
  }),
  result: () => last.result,
  machine: () => machine,
  lines: () => lineCount(last.lines),
};
