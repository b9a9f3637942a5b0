// Where the tests find the repository and the builds: VELM_WEB_BUILD (the page) and
// VELM_WASM_BUILD (em++'s build folder) override the defaults beside the repository's top.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const webBuild = path.resolve(repo, process.env.VELM_WEB_BUILD || 'build-web');
export const wasmBuild = path.resolve(repo, process.env.VELM_WASM_BUILD || 'build-web-cmake');
export const nativeBuild = path.resolve(repo, process.env.VELM_BUILD || 'build');
