// The assembler in its own thread, so that typing never waits for it. Messages in:
//   {id, kind: 'assemble', text} -> {id, kind, result, lines, image, ms}   (arrays transferred)
//   {id, kind: 'listing' | 'disassembly' | 'tables'} -> {id, kind, text | tables}
// The page sends one request at a time.
/* global createVelm, importScripts */
import { wrapCore } from './core.js';

importScripts('velm.js');
let core = null;
let ready = null;
const start = () => (ready = createVelm().then((m) => (core = wrapCore(m))));
start();

async function answer(request) {
  await ready;
  const started = performance.now();
  switch (request.kind) {
    case 'assemble': {
      const { result, lines, image } = core.assemble(request.text);
      const buffers = [image.buffer, lines.info.buffer, lines.words.buffer, lines.rows.buffer];
      return [{ result, lines, image: image.buffer, ms: performance.now() - started }, buffers];
    }
    case 'listing': return [{ text: core.listing() }, []];
    case 'disassembly': return [{ text: core.disassembly() }, []];
    case 'tables': return [{ tables: core.tables() }, []];
    default: throw new Error(`no such request: ${request.kind}`);
  }
}

self.onmessage = async (event) => {
  const { id, kind } = event.data;
  try {
    const [reply, transfer] = await answer(event.data);
    self.postMessage({ id, kind, ...reply }, transfer);
  } catch (e) {
    // A run that ended the module (it ran out of memory) leaves a fresh one for the next.
    start();
    self.postMessage({ id, kind, error: String(e && e.message ? e.message : e) });
  }
};
