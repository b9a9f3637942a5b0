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
import { encodeLink, decodeLink, MaxSource } from './share.js';
import examples from 'velm-examples';

const $ = (id) => document.getElementById(id);
const DebounceMs = 150;

// ---- The worker: one request at a time, answered in order.

let worker = null;
const waiting = new Map();
let nextId = 1;
class Restarted extends Error {}
function startWorker() {
  worker = new Worker('worker.js');
  worker.onmessage = (event) => {
    const done = waiting.get(event.data.id);
    if (!done) return;
    waiting.delete(event.data.id);
    if (event.data.error) done.reject(new Error(event.data.error));
    else done.resolve(event.data);
  };
}
startWorker();
function ask(kind, extra = {}) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    worker.postMessage({ id, kind, ...extra });
  });
}
// Ends the worker at once, whatever it is doing (a machine that does not answer), and starts
// another: the requests it had are refused, and the source is assembled again in the new one.
function restartWorker() {
  worker.terminate();
  const refused = [...waiting.values()];
  waiting.clear();
  for (const { reject } of refused) reject(new Restarted('the worker was restarted'));
  startWorker();
  inFlight = null;
  assembleNow();
}

// ---- What the last assembly gave

let tables = { rows: [], registers: [] };
let last = { result: { messages: [], status: 0, size: 0, kept: 0, pass: 2 }, lines: noLines, image: new Uint8Array(0), ms: 0 };
// The downloads' name, which the examples and links set and the person may edit.
const fileBase = () => $('program-name').value.trim().replace(/\.s$/, '') || 'program';
const setName = (name) => { $('program-name').value = name.replace(/\.s$/, ''); };
let listingText = null;         // the listing of the assembly shown, once the worker has made it
let statusNote = '';            // a refused link, said before the assembly's status until the next edit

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
  // As wide as the widest words of the assembly, not of every assembly there could be.
  initialSpacer: () => new WordsMarker('00000000'),
  updateSpacer: (spacer, update) => {
    const lines = update.state.field(linesField);
    if (lines === update.startState.field(linesField)) return spacer;
    let widest = '00000000';
    for (let i = 0, n = lineCount(lines); i < n; ++i) {
      const text = wordsText(lineAt(lines, i));
      if (text.length > widest.length) widest = text;
    }
    return new WordsMarker(widest);
  },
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
        { key: 'Shift-F10', run: () => (runMachine(1), true) },
        { key: 'Shift-F11', run: () => (runMachine(2), true) },
        { key: 'Mod-Enter', run: () => (runMachine(), true) },
        ...defaultKeymap, ...historyKeymap, ...searchKeymap, ...lintKeymap, indentWithTab,
      ]),
      EditorView.contentAttributes.of({ 'aria-label': 'Velm source', 'aria-describedby': 'editor-help status' }),
      // A source past MaxSource is refused, with a word in the status line.
      EditorState.transactionFilter.of((tr) => {
        if (!tr.docChanged || tr.newDoc.length <= MaxSource / 4 || utf8Length(tr.newDoc) <= MaxSource) return tr;
        queueMicrotask(() => refuseSource(utf8Length(tr.newDoc)));
        return [];
      }),
      EditorView.updateListener.of((update) => {
        if (update.docChanged) {
          // Not within the editor's update: dropping the machine clears the line it stood at.
          statusNote = '';
          queueMicrotask(sourceChanged);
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

// The bytes of a text in UTF-8, without making them.
function utf8Length(doc) {
  let n = 0;
  for (const iter = doc.iter(); !iter.next().done;) {
    const t = iter.value;
    for (let i = 0; i < t.length; ++i) {
      const c = t.charCodeAt(i);
      n += c < 0x80 ? 1 : c < 0x800 ? 2 : c >= 0xd800 && c < 0xdc00 ? (++i, 4) : 3;
    }
  }
  return n;
}
const mib = (n) => `${(n / (1 << 20)).toFixed(1)} MiB`;
function refuseSource(bytes, what = 'The change') {
  $('status').textContent = `${what} was refused: the source would be ${mib(bytes)}, and the page takes sources of up to ${mib(MaxSource)}.`;
  $('status').dataset.state = 'failed';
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
  const mine = ask('assemble', { text: doc.toString() }).then((reply) => {
    if (inFlight !== mine) return;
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
    if (inFlight !== mine || e instanceof Restarted) return;
    inFlight = null;
    $('status').textContent = `The assembler stopped: ${e.message}`;
  });
  inFlight = mine;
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
  // A note (where a label was first defined...) shows as the editor's information.
  return { from, to, severity: m.severity === 'note' ? 'info' : m.severity, message: m.text, source: m.column ? undefined : 'line' };
}

function show(doc) {
  const { result, lines, ms } = last;
  const lineMessages = result.messages.filter((m) => m.line > 0 && m.line <= doc.lines);
  view.dispatch(setDiagnostics(view.state, lineMessages.map((m) => diagnosticOf(doc, m))));
  view.dispatch({ effects: setLines.of(lines) });

  const errors = result.messages.filter((m) => m.severity === 'error').length;
  const warnings = result.messages.filter((m) => m.severity === 'warning').length;
  const words = Math.floor(result.size / 4);
  $('status').textContent = (statusNote ? statusNote + ' ' : '') + (result.status === 0 ? `Assembled: ${result.size} bytes (${words} words)` : `Not assembled: ${errors} error${errors === 1 ? '' : 's'}`) +
    (warnings ? `, ${warnings} warning${warnings === 1 ? '' : 's'}` : '') + ` in ${ms.toFixed(1)} ms`;
  $('status').dataset.state = result.status === 0 && !statusNote ? 'ok' : 'failed';
  $('download-image').disabled = result.status !== 0 || result.kept !== result.size;
  $('download-listing').disabled = false;
  // The listing is asked for as soon as an assembly is shown, so that the button hands it over
  // at once: a download begun only after waiting for the worker may be refused by a busy browser.
  listingText = null;
  symbolTable = null;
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

// The disassembly in a read-only editor of its own, which lays out only the lines in sight; each
// statement's address stands in its gutter (the disassembler writes it in a comment after it),
// and a line too long for the panel wraps, so that the view fits its panel.
let disassemblyAddresses = [];
const disassembly = new EditorView({
  parent: $('disassembly'),
  state: EditorState.create({
    doc: '',
    extensions: [
      lineNumbers({ formatNumber: (n) => disassemblyAddresses[n - 1] || '' }), EditorView.lineWrapping, EditorState.tabSize.of(2),
      EditorState.readOnly.of(true), language.of(velmLanguage()), syntaxHighlighting(highlight),
      EditorView.contentAttributes.of({ 'aria-label': 'Disassembly of the image' }),
    ],
  }),
});

// The disassembly names the targets with the source's labels (api.cc has the disassembler do it).
async function showDisassembly() {
  $('disassembly').dataset.stale = 'false';
  const shownFor = last;
  const reply = await ask('disassembly');
  let text = last.result.status === 0 ? reply.text : '; The source does not assemble: no image to disassemble.';
  if (shownFor !== last) return;
  const addresses = [];
  text = text.split('\n').map((line) => {
    const m = /^(.*?)\s+; ([0-9a-f]{8}): [0-9a-f]{8}$/.exec(line);
    addresses.push(m ? m[2] : '');
    return m ? m[1] : line;
  }).join('\n');
  disassemblyAddresses = addresses;
  disassembly.dispatch({ changes: { from: 0, to: disassembly.state.doc.length, insert: text } });
}

// ---- The symbols of the assembly shown, from the listing's table of them

let symbolTable = null;         // Map name -> {value, line}, once read
async function symbols() {
  if (symbolTable) return symbolTable;
  const shownFor = last;
  const text = listingText ?? (await ask('listing')).text;
  const table = new Map();
  const at = text.lastIndexOf('\nSymbols:\n');
  if (at >= 0) {
    for (const row of text.slice(at + 10).split('\n')) {
      const m = /^\s+(\S+)\s+([0-9a-f]{8})\s+line (\d+)/.exec(row);
      if (m) table.set(m[1], { value: parseInt(m[2], 16), line: Number(m[3]) });
    }
  }
  if (shownFor === last) symbolTable = table;
  return table;
}
// The labels that name an address of the program (not EQU's values): address -> first name.
function addressLabels(table) {
  const names = new Map();
  const doc = view.state.doc;
  for (const [name, { value, line }] of [...table].sort((a, b) => a[1].line - b[1].line)) {
    const entry = lineAt(last.lines, line - 1);
    if (!entry || entry.a !== value || line > doc.lines || /\bEQU\b/i.test(doc.line(line).text)) continue;
    if (!names.has(value)) names.set(value, name);
  }
  return names;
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

$('download-image').onclick = () => download(`${fileBase()}.img`, last.image, 'application/octet-stream');
$('download-listing').onclick = async () => download(`${fileBase()}.lst`, listingText ?? (await ask('listing')).text, 'text/plain');
$('download-source').onclick = () => download(`${fileBase()}.s`, view.state.doc.toString(), 'text/plain');

// ---- The machine: velm-run's, in the worker, run in bounded slices so that the page never waits

// A slice ends after so many instructions, 64 KB of output or 20 ms, whichever comes first (the
// worker's machine bounds the last two), so the page hears from the machine every 20 ms or so.
const Slice = 100000000;
const KeptOutput = 1 << 20;         // the console keeps the last MiB of the program's output
const MemoryRows = 16;
const StopWaitMs = 150;             // Stop ends a machine that has not answered by then

let machine = 'idle';               // idle | paused | running | waiting (for input) | ended
let busy = false;                   // a load or a step is on its way
let stopAsked = false;
let generation = 0;                 // a new machine, or none: replies to an older one are dropped
let registers = null;               // the last ones shown, and the ones before the last action
let registersBefore = null;
let memoryShown = null;             // {address, bytes} of the memory view
let calls = null;                   // {followed, calls} of the last reply
let decoder = new TextDecoder();
let warningsText = '';              // the source's warnings, as velm-run writes them before a run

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

const active = () => machine === 'running' || machine === 'waiting';
function showControls() {
  const going = active();
  for (const id of ['run', 'step', 'step-over', 'finish']) $(id).disabled = going || busy;
  $('stop').disabled = !going;
  $('reset').disabled = machine === 'idle' && !busy;
  $('run').textContent = machine === 'paused' ? 'Continue' : 'Run';
  document.body.dataset.machine = machine;
}

function say(text, state) {
  $('run-status').textContent = text;
  $('run-status').dataset.state = state;
}

// The console: the program's output appended as it comes, never rebuilt, in blocks of whole
// lines (a block is laid out once, not again for each line after it); past KeptOutput characters
// the oldest blocks go.
const BlockSize = 16384;
let consoleLength = 0;
let scrollPending = false;
function appendText(text, className) {
  if (className && pendingText) flushOutput();
  if (!text) return;
  const out = $('console-output');
  let block = out.lastElementChild;
  if (!block || (block.textContent.length >= BlockSize && (block.textContent.endsWith('\n') || block.textContent.length >= 4 * BlockSize))) {
    block = document.createElement('div');
    out.append(block);
  }
  if (className) {
    const span = document.createElement('span');
    span.className = className;
    span.textContent = text;
    block.append(span);
  } else if (block.lastChild && block.lastChild.nodeType === Node.TEXT_NODE) {
    block.lastChild.appendData(text);
  } else {
    block.append(text);
  }
  consoleLength += text.length;
  while (consoleLength > KeptOutput && out.firstElementChild !== block) {
    consoleLength -= out.firstElementChild.textContent.length;
    out.firstElementChild.remove();
    out.dataset.trimmed = 'true';
  }
  if (!scrollPending) {
    scrollPending = true;
    requestAnimationFrame(() => {
      scrollPending = false;
      $('console').scrollTop = $('console').scrollHeight;
    });
  }
}
// The program's output waits here for the next flush (at most FlushMs later), so that the page
// lays out the output of many slices at once; a run waits for a flush once OutputAhead
// characters wait, so that a program that writes without end cannot outrun the page.
const FlushMs = 16, OutputAhead = 65536;
let pendingText = '';
let flushTimer = 0;
let flushed = [];
function flushOutput() {
  clearTimeout(flushTimer);
  flushTimer = 0;
  if (pendingText.length > KeptOutput) pendingText = pendingText.slice(pendingText.length - KeptOutput);
  const text = pendingText;
  pendingText = '';
  appendText(text);
  for (const resolve of flushed.splice(0)) resolve();
}
const outputFlushed = () => (pendingText.length < OutputAhead ? Promise.resolve() : new Promise((resolve) => flushed.push(resolve)));
function appendOutput(bytes, dropped, final = false) {
  if (dropped) {
    flushOutput();
    appendText(`[${dropped} bytes of output not shown]\n`, 'dropped');
  }
  pendingText += decoder.decode(bytes, { stream: !final });
  if (final || !pendingText) flushOutput();
  else if (!flushTimer) flushTimer = setTimeout(flushOutput, FlushMs);
}

function clearConsole() {
  decoder = new TextDecoder();
  pendingText = '';
  $('console-output').replaceChildren();
  delete $('console-output').dataset.trimmed;
  consoleLength = 0;
  $('console-message').textContent = '';
  typing = '';
  $('console-input').textContent = '';
  typed.length = 0;
  typedEnd = false;
}

// ---- What is typed in the console while the program runs: echoed, handed over at Enter (a
// line) or at once (where the program reads a byte); Ctrl-D is the end of input.

let typing = '';                    // the line being typed, not handed over yet
const typed = [];                   // what was handed over and not yet sent to the machine
let typedEnd = false;               // Ctrl-D
let wants = 'line';                 // what the waiting read takes
let wake = null;                    // resolves the wait of a run for input

function handOver(text) {
  appendText(text, 'typed');
  typed.push(text);
  if (wake) wake();
}
function showTyping() {
  $('console-input').textContent = typing;
}
$('console').addEventListener('keydown', (e) => {
  if (!active() && machine !== 'paused') return;
  if (e.ctrlKey && !e.altKey && e.key.toLowerCase() === 'd') {
    if (typing) handOver(typing);
    typing = '';
    typedEnd = true;
    showTyping();
    if (wake) wake();
  } else if (e.key === 'Enter') {
    handOver(typing + '\n');
    typing = '';
    showTyping();
  } else if (e.key === 'Backspace') {
    typing = typing.slice(0, -1);
    showTyping();
  } else if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
    if (machine === 'waiting' && wants === 'byte' && !typing) handOver(e.key);
    else {
      typing += e.key;
      showTyping();
    }
  } else {
    return;
  }
  e.preventDefault();
});
$('console').addEventListener('paste', (e) => {
  if (!active() && machine !== 'paused') return;
  const text = typing + e.clipboardData.getData('text/plain').replace(/\r\n?/g, '\n');
  const cut = text.lastIndexOf('\n') + 1;
  if (cut) handOver(text.slice(0, cut));
  typing = text.slice(cut);
  showTyping();
  e.preventDefault();
});

// Sends what was typed to the worker's machine.
async function sendTyped() {
  while (typed.length) await ask('input', { text: typed.shift(), end: false });
  if (typedEnd) {
    typedEnd = false;
    await ask('input', { text: '', end: true });
    return true;
  }
  return false;
}

// ---- The machine's panels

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
  const decimal = $('register-format').value === 'decimal';
  box.classList.toggle('decimal', decimal);
  [...box.children].forEach((cell, i) => {
    const v = registers[i];
    const changed = registersBefore !== null && i < 34 && registersBefore[i] !== v;
    // The pc is an address: in hexadecimal always.
    cell.querySelector('.value').textContent = decimal && i < 34 ? String(v | 0) : hex8(v);
    cell.title = `${registerNames[i]} = 0x${hex8(v)} = ${v | 0}` + (v >= 0x80000000 ? ` (${v >>> 0} unsigned)` : '');
    cell.classList.toggle('changed', changed);
    cell.lastChild.textContent = changed ? ' (changed)' : '';
  });
}
$('register-format').onchange = showRegisters;

// A name for an address: "fact", "fact+8", or "" when no label stands at or before it.
function placeOf(address, names) {
  let best = null;
  for (const [a, name] of names) if (a <= address && (!best || a > best[0])) best = [a, name];
  return best ? best[1] + (address > best[0] ? `+${address - best[0]}` : '') : '';
}

// The calls that have not returned, as velm-run's backtrace lists them: where the machine
// stands, then each call's site, innermost first.
async function showCalls() {
  const list = $('calls');
  if (!calls || !registers || machine === 'idle') {
    list.replaceChildren();
    $('calls-said').textContent = 'No calls yet.';
    return;
  }
  const names = addressLabels(await symbols());
  const row = (address, into) => {
    const li = document.createElement('li');
    const line = lineOfAddress(address);
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'link';
    const place = placeOf(address, names);
    button.textContent = `0x${hex8(address)}` + (place ? ` in ${place}` : '') + (line ? `, line ${line}` : '') + (into ? ` (called ${into})` : '');
    if (line) button.onclick = () => goToLine(line);
    li.append(button);
    return li;
  };
  const rows = [row(registers[34])];
  for (let i = calls.calls.length; i-- > 0;) {
    const c = calls.calls[i];
    rows.push(row(c.site, placeOf(c.target, names) || `0x${hex8(c.target)}`));
  }
  list.replaceChildren(...rows);
  $('calls-said').textContent = calls.followed ? (calls.calls.length ? '' : 'Every call has returned.')
    : 'The last Run went at full speed (no breakpoint), which follows no call: Step, Step over, Finish and runs with a breakpoint follow them from here.';
}

// The memory view's address: a number (0x for hexadecimal), a register's name or a label, with
// an offset (+N or -N) or not, on a row of 16. {address} or {why}: what it could not read.
async function memoryView() {
  const text = $('memory-address').value.trim();
  const m = /^([A-Za-z0-9_.$]+)\s*(?:([+-])\s*(0x[0-9a-f]+|[0-9]+))?$/i.exec(text);
  if (!m || !m[1]) return { why: `'${text}' is not an address, a register or a label (with +N or -N or not)` };
  const [, base, sign, offset] = m;
  let address;
  const lower = base.toLowerCase();
  if (/^(0x[0-9a-f]+|[0-9]+)$/.test(lower)) {
    address = Number(lower);
  } else if (base.startsWith('$') || ['hi', 'lo', 'pc'].includes(lower)) {
    let r = registerNames.indexOf(lower.startsWith('$') || ['hi', 'lo', 'pc'].includes(lower) ? lower : '$' + lower);
    if (r < 0 && /^\$\d+$/.test(lower) && Number(lower.slice(1)) < 32) r = Number(lower.slice(1));
    if (r < 0) {
      for (const [name, n] of tables.registers) if ('$' + name.toLowerCase() === lower) r = n;
    }
    if (r < 0) return { why: `'${base}' is not a register` };
    if (!registers || machine === 'idle') return { why: `${base} has no value before the machine starts (Run or Step)` };
    address = registers[r];
  } else {
    const table = await symbols();
    const symbol = table.get(base) ?? [...table].find(([name]) => name.toLowerCase() === lower)?.[1];
    if (!symbol) return { why: last.result.status === 0 ? `'${base}' is not a label of this source` : `'${base}' is not a label: the source does not assemble` };
    address = symbol.value;
  }
  if (offset) address += (sign === '-' ? -1 : 1) * Number(offset.toLowerCase());
  if (address < 0 || address > 0xffffffff) return { why: `${text} is outside the addresses (0 to 0xffffffff)` };
  return { address: (address & ~15) >>> 0, length: 16 * MemoryRows, asked: address >>> 0 };
}

// The memory view of the last place asked for, without waiting for labels (for the run's slices).
let viewShown = { address: 0, length: 16 * MemoryRows };

let memoryShows = 0;
function showMemory(memory, v = viewShown) {
  const pre = $('memory');
  $('memory-said').dataset.shown = String(++memoryShows);
  if (v.why) {
    $('memory-said').textContent = `Cannot show memory: ${v.why}.`;
    $('memory-said').dataset.state = 'failed';
    return;
  }
  if (!memory || !memory.length) {
    pre.textContent = machine === 'idle' ? 'The machine starts with Run or Step.' : `0x${hex8(v.address)} is past the end of memory.`;
    $('memory-said').textContent = machine === 'idle' || !memory ? '' : `Cannot show memory: 0x${hex8(v.address)} is past the end of the machine's memory (16 MiB).`;
    memoryShown = null;
    return;
  }
  $('memory-said').textContent = '';
  delete $('memory-said').dataset.state;
  const before = memoryShown && memoryShown.address === v.address ? memoryShown.bytes : null;
  const rows = [];
  for (let at = 0; at < memory.length; at += 16) {
    const row = document.createElement('div');
    row.append(hex8(v.address + at) + ' ');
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
  memoryShown = { address: v.address, bytes: memory };
}

function showPc() {
  const line = registers && machine !== 'idle' ? lineOfAddress(registers[34]) : 0;
  view.dispatch({ effects: setPcLine.of(line) });
  return line;
}

const where = (pc, line) => `0x${hex8(pc)}` + (line ? `, line ${line}` : '');
const stepsText = (n) => `${n} step${n === 1 ? '' : 's'}`;

// What a reply of the worker's machine says: output, registers, memory, and how the machine stands.
// While a run goes on, the panels show it at most every PanelMs, so that a run of many short
// slices costs the page little; when it stops they show where it stopped.
const PanelMs = 100;
let panelsShown = 0;
function take(reply, mode = 0, v = viewShown) {
  appendOutput(reply.output, reply.state.dropped, reply.state.state === 'ended');
  registers = reply.registers;
  calls = reply.calls;
  const { state } = reply;
  const goesOn = state.state === 'paused' && !state.done && !state.refused && machine === 'running' && !stopAsked;
  if (!goesOn) flushOutput();
  if (!goesOn || performance.now() - panelsShown >= PanelMs) {
    panelsShown = performance.now();
    showRegisters();
    showMemory(reply.memory, v);
    showCalls();
  }
  const line = showPc();
  const steps = stepsText(state.steps);
  if (state.state === 'ended') {
    machine = 'ended';
    $('console-message').textContent = warningsText + state.message;
    $('run-status').dataset.status = String(state.status);
    say(state.stop === 'exit' || state.stop === 'returned' ? `Exited with status ${state.status} after ${steps}.`
      : state.stop === 'max-steps' ? `Stopped at the step limit, status ${state.status}.`
      : `Faulted at ${where(state.pc, line)}: status ${state.status}.`, state.stop === 'exit' || state.stop === 'returned' ? 'exit' : 'fault');
  } else if (state.state === 'breakpoint') {
    machine = 'paused';
    say(`At the breakpoint on ${where(state.pc, line)} after ${steps}.`, 'breakpoint');
  } else if (state.state === 'input') {
    wants = state.wants;
    machine = mode === -1 ? 'paused' : 'waiting';
    if (machine === 'waiting') $('console').focus();
    say(`Waiting for input at ${where(state.pc, line)}: type ${wants === 'byte' ? 'a key' : 'a line and Enter'} in the console (Ctrl-D: the end of input).`, 'waiting');
  } else if (state.refused) {
    machine = 'paused';
    say(`Finish: ${calls && !calls.followed ? 'the calls were not followed by the last Run (it ran at full speed)' : state.refused}. Paused at ${where(state.pc, line)}.`, 'paused');
  } else if (state.done && mode === 2) {
    machine = 'paused';
    say(`Returned to ${where(state.pc, line)} after ${steps}; $v0 = ${registers[2] | 0}.`, 'paused');
  } else {
    machine = (machine === 'running' || machine === 'waiting') && !stopAsked && !state.done ? 'running' : 'paused';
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
    text: view.state.doc.toString(), input: $('stdin').value, delaySlots: $('delay-slots').checked, maxSteps: stepLimit(), interactive: true,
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
  // velm-run's standard error: the source's warnings before the run, its end's words after it.
  warningsText = reply.loaded.message;
  $('console-message').textContent = warningsText;
  registers = reply.registers;
  registersBefore = null;
  memoryShown = null;
  calls = { followed: true, calls: [] };
  machine = 'paused';
  return true;
}

// The machine of this source: a fresh one unless one stands paused.
async function ready() {
  if (machine === 'paused') return true;
  return loadMachine();
}

const settledMachine = () => { document.body.dataset.stops = String(Number(document.body.dataset.stops || 0) + 1); };

// Run (mode 0), Step over (1) and Finish (2): slices until the machine stops, Stop is pressed or
// the program waits for input that does not come.
async function runMachine(mode = 0) {
  if (busy || active()) return;
  busy = true;
  showControls();
  let mine = generation;
  try {
    if (!(await ready())) return;
    mine = generation;
    registersBefore = registers;
    stopAsked = false;
    machine = 'running';
    busy = false;
    showControls();
    say(mode === 1 ? 'Stepping over…' : mode === 2 ? 'Finishing the call…' : 'Running…', 'running');
    for (let first = true; ; first = false) {
      await sendTyped();
      if (mine !== generation) return;
      const breaks = breakAddresses();
      const v = viewShown;
      const reply = await ask('run', { mode: first ? mode : mode ? 3 : 0, steps: Slice, breaks, view: v });
      if (mine !== generation) return;
      take(reply, mode, v);
      showControls();
      await outputFlushed();
      if (mine !== generation) return;
      if (machine === 'waiting') {
        // The program waits: the run goes on once something is typed, or ends at Stop.
        if (!typed.length && !typedEnd) await new Promise((resolve) => { wake = resolve; });
        wake = null;
        if (mine !== generation) return;
        if (stopAsked) {
          machine = 'paused';
          say(`Paused at ${where(registers[34], lineOfAddress(registers[34]))}, where the program waits for input.`, 'paused');
          break;
        }
        machine = 'running';
        showControls();
        continue;
      }
      if (machine !== 'running') break;
    }
  } catch (e) {
    if (mine === generation && !(e instanceof Restarted)) dropMachine(`The machine stopped: ${e.message}`);
  } finally {
    wake = null;
    busy = false;
    showControls();
    settledMachine();
  }
}

async function stepMachine() {
  if (busy || active()) return;
  busy = true;
  showControls();
  let mine = generation;
  try {
    if (!(await ready())) return;
    mine = generation;
    registersBefore = registers;
    await sendTyped();
    const v = viewShown;
    const reply = await ask('step', { view: v });
    if (mine !== generation) return;
    take(reply, -1, v);
    select($('tab-machine'));
  } catch (e) {
    if (mine === generation && !(e instanceof Restarted)) dropMachine(`The machine stopped: ${e.message}`);
  } finally {
    busy = false;
    showControls();
    settledMachine();
  }
}

function dropMachine(why) {
  if (machine === 'idle' && !busy) return;
  ++generation;
  machine = 'idle';
  busy = false;
  registersBefore = null;
  calls = null;
  if (wake) wake();
  showRegisters();
  showPc();
  showCalls();
  say(why, 'idle');
  showControls();
}

function sourceChanged() {
  if (machine !== 'idle' || busy) dropMachine('The source changed: the next Run or Step starts anew.');
  else if ($('run-status').dataset.state !== 'idle') {
    delete $('run-status').dataset.status;
    say('Not run since the source changed: Run or Step runs it.', 'idle');
  }
}

async function refreshMemory() {
  const v = await memoryView();
  if (!v.why) viewShown = v;
  // A running machine shows the new place with its next slice.
  if (!v.why && active()) return;
  if (v.why || machine === 'idle') {
    showMemory(null, v);
    return;
  }
  const mine = generation;
  const reply = await ask('memory', { view: v });
  if (mine === generation) showMemory(reply.memory, v);
}

$('run').onclick = () => runMachine(0);
$('step').onclick = stepMachine;
$('step-over').onclick = () => runMachine(1);
$('finish').onclick = () => runMachine(2);
// Stop: the run pauses after its slice; a machine that has not answered within StopWaitMs is
// ended with its worker.
$('stop').onclick = () => {
  stopAsked = true;
  if (wake) wake();
  const mine = generation;
  setTimeout(() => {
    if (mine !== generation || machine !== 'running') return;
    restartWorker();
    dropMachine(`Stopped: the machine did not answer within ${StopWaitMs} ms, so it was ended; the next Run or Step starts anew.`);
    settledMachine();
  }, StopWaitMs);
};
// Reset at any time: a machine that is running is ended with its worker, at once.
$('reset').onclick = () => {
  const inFlightMachine = active() || busy;
  dropMachine('Reset: the next Run or Step starts anew.');
  if (inFlightMachine) restartWorker();
  registers = null;
  showRegisters();
  showMemory(null);
  showCalls();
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
  setName(e.name);
  setSource(e.text);
  menu.value = '';
  view.focus();
};

// ---- Links that carry the program: its source, its standard input and its name

// Chromium takes addresses of up to 2 MiB; a longer link would open nothing.
const MaxLink = 2 * 1024 * 1024;
const program = () => ({ source: view.state.doc.toString(), input: $('stdin').value, name: $('program-name').value.trim() });

let fragmentTimer = 0;
function saveFragment() {
  clearTimeout(fragmentTimer);
  fragmentTimer = setTimeout(async () => {
    const fragment = await encodeLink(program());
    const url = new URL(location.href);
    url.hash = fragment;
    // An address bar past the limit would hold a link that opens nothing: it holds none then.
    window.history.replaceState(null, '', url.href.length <= MaxLink ? url.href : url.href.split('#')[0]);
  }, 300);
}
$('stdin').addEventListener('input', saveFragment);
$('program-name').addEventListener('input', saveFragment);

$('share').onclick = async () => {
  const url = new URL(location.href);
  url.hash = await encodeLink(program());
  $('share-box').hidden = false;
  if (url.href.length > MaxLink) {
    $('share-link').value = '';
    $('share-link').hidden = true;
    $('share-download').hidden = false;
    $('share-said').textContent = `No link: this program's would be ${mib(url.href.length)} long, and the browser opens links of up to ${mib(MaxLink)}. Download the source instead.`;
    return;
  }
  $('share-link').hidden = false;
  $('share-download').hidden = true;
  $('share-link').value = url.href;
  $('share-link').select();
  try {
    await navigator.clipboard.writeText(url.href);
    $('share-said').textContent = 'Link copied.';
  } catch {
    $('share-said').textContent = 'Copy the link above.';
  }
};
$('share-download').onclick = () => $('download-source').click();

// Opens the program of a link; false when the link holds none.
async function openLink(fragment) {
  const linked = await decodeLink(fragment);
  if (linked === null) return false;
  if (linked.tooLarge) {
    statusNote = `The link was refused: its source or input is larger than the ${mib(MaxSource)} that the page takes.`;
    return true;
  }
  if (linked.name) setName(linked.name);
  $('stdin').value = linked.input;
  if (linked.source !== view.state.doc.toString()) setSource(linked.source);
  return true;
}
window.addEventListener('hashchange', () => openLink(location.hash));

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
  const first = examples.find((e) => e.name === 'hello.s') || examples[0];
  if (!(await openLink(location.hash)) && first) {
    setName(first.name);
    setSource(first.text);
  }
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
