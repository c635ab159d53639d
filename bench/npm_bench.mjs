// The npm package's addSpace and removeSpace in Node on one text, as a user
// calls them (the copies between JavaScript's string and the module's memory
// included), and the WebAssembly transform alone, against the native
// transform on the same text.
//
//   node bench/npm_bench.mjs [BENCH_BUILD [PACKAGE_FOLDER]]
//
// BENCH_BUILD is a Release tree with the benchmarks (make bench builds
// build-bench), whose tovrel_file writes the CJK-heavy text of 5M units and
// whose transform_bench times the native transform on it; PACKAGE_FOLDER is
// the unpacked package, by default build-npm/package. Prints one line of
// JSON: medians of CPU time in seconds.
import {execFileSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

const root = dirname(dirname(fileURLToPath(import.meta.url)));
const [build = `${root}/build-bench`, folder = `${root}/build-npm/package`] = process.argv.slice(2);
const packageFolder = resolve(folder);
const tovrel = await import(pathToFileURL(`${packageFolder}/index.js`).href);
// The module the package wraps, for the transform without the copies.
const wasm = await (await import(pathToFileURL(`${packageFolder}/tovrel_wasm.js`).href)).default();

const units = 5000000;
const scratch = mkdtempSync(join(tmpdir(), 'tovrel-npm-bench-'));
const file = join(scratch, 'cjk.txt');
execFileSync(`${build}/bench/tovrel_file`, ['make', 'cjk', String(units), file]);
const text = readFileSync(file, 'utf8');
const repetitions = 9;

// CPU time (user and system) of this process, as bench/run measures: other
// work on a shared machine does not count.
function median(run) {
    run(); // warm-up
    const times = [];
    for (let i = 0; i < repetitions; ++i) {
        const start = process.cpuUsage();
        run();
        const used = process.cpuUsage(start);
        times.push((used.user + used.system) / 1e6);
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

rmSync(scratch, {recursive: true});

// The native transform on the same text (cjk_heavy_text), on the widest vector
// path and on SSE2, the path the WebAssembly is built from.
const report = JSON.parse(execFileSync(`${build}/bench/transform_bench`, [
    '--benchmark_repetitions=7', '--benchmark_min_time=0.1',
    `--benchmark_filter=^tovrel/cjk/${units}/ours`, '--benchmark_report_aggregates_only=true',
    '--benchmark_format=json']).toString());
const native = {};
for (const b of report.benchmarks.filter((b) => b.aggregate_name === 'median'))
    native[b.run_name.endsWith('_sse2') ? 'sse2' : 'widest'] = b.cpu_time * 1e-6;

console.log(JSON.stringify({node: process.version, units: text.length, addSpace, removeSpace,
                            wasmAddSpace: wasmOnly, native,
                            wasmOverNative: wasmOnly / native.widest,
                            wasmOverSse2: wasmOnly / (native.sse2 ?? native.widest)}));
