// The assembler in its own thread, so that typing never waits for it. Messages in:
//   {id, kind: 'assemble', text} -> {id, kind, result, lines, image, ms}   (arrays transferred)
//   {id, kind: 'listing' | 'disassembly' | 'tables'} -> {id, kind, text | tables}
// and the machine's, which velm-run's loader, machine and words run (web/wasm/simulator.cc):
//   {id, kind: 'load', text, input, delaySlots, maxSteps} -> {id, kind, loaded: {loaded, status,
//       message}, registers}
//   {id, kind: 'run', steps, breaks, view} | {id, kind: 'step', view} -> {id, kind, state, output,
//       registers, memory}: the state after at most `steps` instructions, the program's output
//       meanwhile, the registers and the bytes of the memory view ({address, length})
//   {id, kind: 'memory', view} -> {id, kind, memory}
// The page sends one request at a time; a run comes as many requests of a bounded number of
// steps each, so that the page can stop it and the worker is never long away.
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
    case 'load': {
      const { text, input, delaySlots, maxSteps } = request;
      const loaded = core.machine.load(text, input, { delaySlots, maxSteps });
      const registers = core.machine.registers();
      return [{ loaded, registers }, [registers.buffer]];
    }
    case 'run':
    case 'step': {
      const m = core.machine;
      const { output, registers, ...state } = request.kind === 'run' ? m.run(request.steps, request.breaks) : m.step();
      const memory = m.memory(request.view.address, request.view.length);
      return [{ state, output, registers, memory }, [output.buffer, registers.buffer, memory.buffer]];
    }
    case 'memory': {
      const memory = core.machine.memory(request.view.address, request.view.length);
      return [{ memory }, [memory.buffer]];
    }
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
