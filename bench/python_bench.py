"""The Python module's speed, run by hand:

  scripts/install-deps python bench && make python
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVREL_BUILD_BENCH=ON \\
      -DTOVREL_BUILD_TESTS=OFF && cmake --build build-bench --target transform_bench tovrel_file
  build/python-venv/bin/python bench/python_bench.py [--bench-dir build-bench]

Three rows, each the best of several runs (wall-clock time; on a shared machine
the best run is the one least disturbed):
- tovrel.add_space on the C++ benchmark's Chinese text of 5M units (tovrel_file
  make cjk), str in and str out, against the C++ transform on the same text
  (transform_bench's tovrel/cjk/5000000/ours, std::u16string in and out);
- the same against the shortest correct plain-Python version: characters from
  the regex module's \\X (Debian's python3-regex), a blank after each one
  outside printable ASCII, CR and LF;
- add_space over many texts from two threads against one.
"""

import argparse
import json
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import regex

import tovrel

PASS_THROUGH = frozenset(map(chr, range(0x20, 0x7F))) | {"\r", "\n"}
# A blank before one of these, or after a prepended mark, would join it.
JOINS_A_BLANK_BEFORE = regex.compile(r"[\p{GCB=Extend}\p{GCB=SpacingMark}\p{GCB=ZWJ}]")
JOINS_A_BLANK_AFTER = regex.compile(r"\p{GCB=Prepend}")


def add_space_python(text):
    characters = regex.findall(r"\X", text)
    out = []
    for c, after in zip(characters, characters[1:] + [""]):
        out.append(c)
        if (after != " " and not PASS_THROUGH.issuperset(c)
                and not JOINS_A_BLANK_BEFORE.match(after)
                and not JOINS_A_BLANK_AFTER.match(c[-1])):
            out.append(" ")
    return "".join(out).strip(" ")


def best(function, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def cpp_transform_ms(bench_dir):
    out = subprocess.run(
        [str(bench_dir / "bench" / "transform_bench"),
         "--benchmark_filter=^tovrel/cjk/5000000/ours$", "--benchmark_format=json",
         "--benchmark_repetitions=10", "--benchmark_report_aggregates_only=false"],
        stdout=subprocess.PIPE, check=True).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[runs[0]["time_unit"]]
    return min(b["real_time"] for b in runs) * scale


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench-dir", type=Path, default=Path("build-bench"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--json", action="store_true",
                        help="print the times in milliseconds as one line of JSON (for bench/run)")
    arguments = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        name = Path(folder) / "cjk.txt"
        subprocess.run([str(arguments.bench_dir / "bench" / "tovrel_file"), "make", "cjk",
                        "5000000", str(name)], check=True)
        text = name.read_text("utf-8")
    units = len(text.encode("utf-16-le")) // 2
    print(f"text: {len(text):,} characters ({units:,} UTF-16 units) of the C++ benchmark's "
          f"Chinese text; {sys.version.split()[0]}, module {tovrel.__version__}")

    module = best(lambda: tovrel.add_space(text), arguments.runs) * 1e3
    cpp = cpp_transform_ms(arguments.bench_dir)
    print(f"add_space, 5M:        module {module:8.1f} ms   C++ tovrel() {cpp:8.1f} ms   "
          f"{module / cpp:.2f}x (target 1.5x at most)")

    assert add_space_python(text) == tovrel.add_space(text)
    plain = best(lambda: add_space_python(text), 2) * 1e3
    print(f"add_space, 5M:        module {module:8.1f} ms   plain Python {plain:8.0f} ms   "
          f"{plain / module:.0f}x faster (target 100x at least)")

    texts = [text[i:i + 50_000] for i in range(0, len(text), 50_000)] * 4

    def over_all(workers):
        with ThreadPoolExecutor(max_workers=workers) as pool:
            return best(lambda: list(pool.map(tovrel.add_space, texts)), arguments.runs)

    one, two = over_all(1) * 1e3, over_all(2) * 1e3
    print(f"{len(texts)} texts of 50,000:  one thread {one:8.1f} ms   two threads {two:8.1f} ms   "
          f"{one / two:.2f}x faster (target 1.7x at least)")
    if arguments.json:
        print(json.dumps({"module": module, "cpp": cpp, "plain": plain, "one_thread": one,
                          "two_threads": two, "texts": len(texts)}))


if __name__ == "__main__":
    main()
