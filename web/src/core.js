// The assembler's WebAssembly behind plain JavaScript calls. The module is the one that
// createVelm (from velm.js) makes; the worker and the tests under Node both use this.
const encoder = new TextEncoder();

export function wrapCore(M) {
  return {
    // The source's assembly: the JSON that velm_assemble returns, parsed, and a copy of the
    // image's bytes.
    assemble(text) {
      const bytes = encoder.encode(text);
      const p = M._velm_alloc(bytes.length);
      M.HEAPU8.set(bytes, p);
      const json = M.UTF8ToString(M._velm_assemble(p, bytes.length));
      M._velm_free(p);
      const result = JSON.parse(json);
      const at = M._velm_image();
      const image = M.HEAPU8.slice(at, at + M._velm_image_size());
      return { result, image };
    },
    listing: () => M.UTF8ToString(M._velm_listing()),
    disassembly: () => M.UTF8ToString(M._velm_disassembly()),
    tables: () => JSON.parse(M.UTF8ToString(M._velm_tables())),
  };
}
