// The workbench page: the editor, the assembly as you type (in a worker), the words beside each
// line, the messages, the disassembly, downloads, examples and links that carry the source.
import { EditorState, StateEffect, StateField, Compartment } from '@codemirror/state';
import {
  EditorView, keymap, lineNumbers, gutter, GutterMarker, hoverTooltip, highlightActiveLine,
  highlightActiveLineGutter, drawSelection,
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
      lineNumbers(), wordsGutter, highlightActiveLineGutter(), history(), drawSelection(), highlightActiveLine(),
      highlightSelectionMatches(), language.of(velmLanguage()), syntaxHighlighting(highlight), linesField, fieldsHover,
      keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap, ...lintKeymap, indentWithTab]),
      EditorView.contentAttributes.of({ 'aria-label': 'Velm source', 'aria-describedby': 'editor-help status' }),
      EditorView.updateListener.of((update) => {
        if (update.docChanged) {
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
  lines: () => lineCount(last.lines),
};
