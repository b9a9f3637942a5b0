// The assembler in its own thread, so that typing never waits for it. Messages in:
//   {id, kind: 'assemble', text} -> {id, kind, result, lines, image, ms}   (arrays transferred)
//   {id, kind: 'listing' | 'disassembly' | 'tables'} -> {id, kind, text | tables}
// and the machine's, which velm-run's loader, machine and words run (web/wasm/simulator.cc):
//   {id, kind: 'load', text, input, delaySlots, maxSteps, interactive} -> {id, kind, loaded:
//       {loaded, status, message}, registers}
//   {id, kind: 'run', mode, steps, breaks, view} | {id, kind: 'step', view} -> {id, kind, state,
//       output, registers, memory, calls}: the state after a slice (at most `steps` instructions,
//       64 KB of output, 20 ms), the program's output meanwhile, the registers, the bytes of the
//       memory view ({address, length}) and the calls that have not returned
//   {id, kind: 'input', text, end} -> {id, kind}: more standard input, or its end
//   {id, kind: 'memory', view} -> {id, kind, memory}
// The page sends one request at a time; a run comes as many requests of a bounded slice each,
// so that the page can stop it and the worker is never long away.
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
      const { text, input, delaySlots, maxSteps, interactive } = request;
      const loaded = core.machine.load(text, input, { delaySlots, maxSteps, interactive });
      const registers = core.machine.registers();
      return [{ loaded, registers }, [registers.buffer]];
    }
    case 'run':
    case 'step': {
      const m = core.machine;
      const { output, registers, ...state } = request.kind === 'run' ? m.run(request.steps, request.breaks, request.mode) : m.step();
      const memory = m.memory(request.view.address, request.view.length);
      return [{ state, output, registers, memory, calls: m.calls() }, [output.buffer, registers.buffer, memory.buffer]];
    }
    case 'input':
      core.machine.input(request.text, request.end);
      return [{}, []];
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
