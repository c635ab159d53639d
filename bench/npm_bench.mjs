// The npm package's addSpace and removeSpace in Node on one text, as a user
// calls them (the copies between JavaScript's string and the module's memory
// included), and the WebAssembly transform alone.
//
//   node bench/npm_bench.mjs TEXT_FILE [PACKAGE_FOLDER]
//
// TEXT_FILE is UTF-8 (bench/run makes it with `tovrel_file make cjk 5000000`);
// PACKAGE_FOLDER is the unpacked package, by default build-npm/package.
// Prints one line of JSON: medians in seconds, of wall time (Node runs the
// transform on its one thread; other work on the machine shows up in it).
import {readFileSync} from 'node:fs';
import {dirname, resolve} from 'node:path';
import {performance} from 'node:perf_hooks';
import {fileURLToPath, pathToFileURL} from 'node:url';

const [file, folder] = process.argv.slice(2);
if (!file) {
    console.error('usage: node bench/npm_bench.mjs TEXT_FILE [PACKAGE_FOLDER]');
    process.exit(2);
}
const root = dirname(dirname(fileURLToPath(import.meta.url)));
const packageFolder = resolve(folder || `${root}/build-npm/package`);
const tovrel = await import(pathToFileURL(`${packageFolder}/index.js`).href);
// The module the package wraps, for the transform without the copies.
const wasm = await (await import(pathToFileURL(`${packageFolder}/tovrel_wasm.js`).href)).default();

const text = readFileSync(file, 'utf8');
const repetitions = 9;

function median(run) {
    run(); // warm-up
    const times = [];
    for (let i = 0; i < repetitions; ++i) {
        const start = performance.now();
        run();
        times.push((performance.now() - start) / 1e3);
    }
    return times.sort((a, b) => a - b)[times.length >> 1];
}

let spaced;
const addSpace = median(() => { spaced = tovrel.addSpace(text); });
const removeSpace = median(() => tovrel.removeSpace(spaced));
if (tovrel.removeSpace(spaced).length > text.length)
    throw new Error('removeSpace gave a longer text than addSpace started from');

const input = wasm._malloc(2 * text.length + 2);
const out = wasm._malloc(4 * text.length + 2);
for (let i = 0; i < text.length; ++i)
    wasm.HEAPU16[(input >> 1) + i] = text.charCodeAt(i);
const wasmOnly = median(() => wasm._web_add_space(input, text.length, out));
wasm._free(input);
wasm._free(out);

console.log(JSON.stringify({node: process.version, units: text.length, addSpace, removeSpace,
                            wasmAddSpace: wasmOnly}));
