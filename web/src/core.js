// The assembler's WebAssembly behind plain JavaScript calls. The module is the one that
// createVelm (from velm.js) makes; the worker and the tests under Node both use this.
const encoder = new TextEncoder();

export function wrapCore(M) {
  const copy = (Type, at, count) => new Type(M.HEAPU8.buffer.slice(at, at + count * Type.BYTES_PER_ELEMENT));
  return {
    // The source's assembly: the JSON that velm_assemble returns, parsed; the lines as arrays
    // (see lineAt); and a copy of the image's bytes.
    assemble(text) {
      const bytes = encoder.encode(text);
      const p = M._velm_alloc(bytes.length);
      M.HEAPU8.set(bytes, p);
      const json = M.UTF8ToString(M._velm_assemble(p, bytes.length));
      M._velm_free(p);
      const result = JSON.parse(json);
      const lines = {
        info: copy(Int32Array, M._velm_lines(), 4 * M._velm_line_count()),
        words: copy(Uint32Array, M._velm_words(), M._velm_word_count()),
        rows: copy(Int32Array, M._velm_rows(), M._velm_word_count()),
      };
      const at = M._velm_image();
      const image = M.HEAPU8.slice(at, at + M._velm_image_size());
      return { result, lines, image };
    },
    listing: () => M.UTF8ToString(M._velm_listing()),
    disassembly: () => M.UTF8ToString(M._velm_disassembly()),
    tables: () => JSON.parse(M.UTF8ToString(M._velm_tables())),
    machine: wrapMachine(M, copy),
  };
}

// velm-run's machine (web/wasm/simulator.cc). load() gives {loaded, status, message}; run(),
// step() give the state ({state, stop, steps, pc, dropped, and wants, done, refused, status and
// message where they apply}) with the program's output since the last call (bytes), and the
// registers ($0..$31, hi, lo, pc). run()'s mode: 0 continue, 1 next, 2 finish.
function wrapMachine(M, copy) {
  const pass = (bytes) => {
    const p = M._velm_alloc(bytes.length);
    M.HEAPU8.set(bytes, p);
    return p;
  };
  const state = (json) => ({
    ...JSON.parse(M.UTF8ToString(json)),
    output: copy(Uint8Array, M._velm_machine_output(), M._velm_machine_output_size()),
    registers: copy(Uint32Array, M._velm_machine_registers(), 35),
  });
  return {
    load(text, input = '', { delaySlots = false, maxSteps = 0, interactive = false } = {}) {
      const src = encoder.encode(text), stdin = typeof input === 'string' ? encoder.encode(input) : input;
      const p = pass(src), q = pass(stdin);
      const json = M.UTF8ToString(M._velm_machine_load(p, src.length, q, stdin.length, delaySlots ? 1 : 0, maxSteps, interactive ? 1 : 0));
      M._velm_free(p);
      M._velm_free(q);
      return JSON.parse(json);
    },
    run(steps, breaks = [], mode = 0) {
      const list = Uint32Array.from(breaks);
      const p = pass(new Uint8Array(list.buffer));
      const reply = state(M._velm_machine_run(mode, steps, p, list.length));
      M._velm_free(p);
      return reply;
    },
    // More of the program's standard input (a string or bytes); end: there is no more.
    input(more, end = false) {
      const bytes = typeof more === 'string' ? encoder.encode(more) : more;
      const p = pass(bytes);
      M._velm_machine_input(p, bytes.length, end ? 1 : 0);
      M._velm_free(p);
    },
    // The calls that have not returned, innermost last ({followed, calls: [{site, target}]}).
    calls: () => JSON.parse(M.UTF8ToString(M._velm_machine_calls())),
    step: () => state(M._velm_machine_step()),
    registers: () => copy(Uint32Array, M._velm_machine_registers(), 35),
    // Up to n bytes of memory from address on (fewer at its end; none before a load).
    memory(address, n) {
      const size = M._velm_machine_memory_size();
      const from = Math.min(address, size), to = Math.min(from + n, size);
      const at = M._velm_machine_memory();
      return M.HEAPU8.slice(at + from, at + to);
    },
  };
}

export const lineCount = (lines) => lines.info.length / 4;

// Line i (from 0) of an assembly: {a: address, w: words, r: their rows, g: gap words}, or null.
export function lineAt(lines, i) {
  if (i < 0 || 4 * i >= lines.info.length) return null;
  const [a, first, count, g] = lines.info.subarray(4 * i, 4 * i + 4);
  return { a: a >>> 0, w: lines.words.subarray(first, first + count), r: lines.rows.subarray(first, first + count), g };
}

export const noLines = { info: new Int32Array(0), words: new Uint32Array(0), rows: new Int32Array(0) };
