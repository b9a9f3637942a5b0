// The Velm language for the editor: comments, labels, mnemonics, directives, registers, numbers
// and strings. The names come from the assembler's own tables once the worker has them.
import { StreamLanguage } from '@codemirror/language';

export const names = { machine: new Set(), synthetic: new Set(), directive: new Set(), registers: new Set() };

// Fills the sets from velm_tables()'s rows and registers.
export function takeTables(tables) {
  for (const row of tables.rows) names[row.kind]?.add(row.name);
  for (const [name] of tables.registers) names.registers.add(name);
}

const isName = (c) => /[A-Za-z0-9_.]/.test(c);

// A fresh language each time, so that the editor highlights again once the tables are in.
export const velmLanguage = () => StreamLanguage.define({
  name: 'velm',
  startState: () => ({ statement: false }),
  token(stream, state) {
    if (stream.sol()) state.statement = false;
    if (stream.eatSpace()) return null;
    const c = stream.peek();
    if (c === ';' || c === '#') {
      stream.skipToEnd();
      return 'comment';
    }
    if (c === '"') {
      stream.next();
      let escaped = false;
      for (let ch; (ch = stream.next()) !== undefined;) {
        if (ch === '"' && !escaped) break;
        escaped = !escaped && ch === '\\';
      }
      return 'string';
    }
    if (c === ',' || c === '(' || c === ')') {
      stream.next();
      return 'punctuation';
    }
    if (stream.match(/^[-+]?(0[xX][0-9A-Fa-f]+|[0-9]+)/)) return 'number';
    if (c === '$') {
      stream.next();
      stream.eatWhile(isName);
      return 'variableName.special';
    }
    if (!stream.match(/^[^\s,;#()"]+/)) {
      stream.next();
      return null;
    }
    const word = stream.current();
    if (!state.statement && word.endsWith(':')) return 'labelName';
    const upper = word.toUpperCase();
    if (!state.statement) {
      state.statement = true;
      if (names.machine.has(upper) || names.synthetic.has(upper)) return 'keyword';
      if (names.directive.has(upper)) return 'processingInstruction';
      return 'invalid';
    }
    if (names.registers.has(upper)) return 'variableName.special';
    return 'variableName';
  },
  languageData: { commentTokens: { line: ';' } },
});
