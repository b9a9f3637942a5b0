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
