// The transforms against their floor, the fresh copy of the text they return:
// every function that hands back a new text pays at least that.
#include "texts.h"
#include "tovrel.h"
#include "tovrel_utf8.h"
#include "utf8.h"
#include "vector_path.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Transform = std::u16string (*)(std::u16string_view);

// Each benchmark reports in microseconds; run is moved into the registration, so the texts its
// closure captured live as long as the benchmark.
void add(const std::string& name, std::function<void(benchmark::State&)> run) {
    // CPU time, the default: other work on a shared machine does not count.
    benchmark::RegisterBenchmark(name.c_str(), std::move(run))->Unit(benchmark::kMicrosecond);
}

// Ours on the widest vector path the machine has, ours on the baseline SSE2
// path where asked (machines without the wide one run that), and the floor.
void register_pair(const std::string& name, Transform transform, std::u16string input,
                   bool baseline_too) {
    // Computed once, outside any timing, so the floor copies a text exactly as long as what
    // transform returns.
    const std::u16string output = transform(input);
    // ours(wide) builds a benchmark body; each closure captures its own copy of input, so the
    // "/ours" and "/ours_sse2" bodies do not share the caller's string.
    const auto ours = [transform, input](bool wide) {
        return [transform, input, wide](benchmark::State& state) {
            // The choice is made before the timed loop and set back to true after it, so a
            // benchmark that runs later is not left on the baseline path.
            allow_wide_vector_path(wide);
            for (auto _ : state) {
                std::u16string result = transform(input);
                // DoNotOptimize keeps the call from being dropped; result is freed at the end of
                // each iteration, so its deallocation is timed as well.
                benchmark::DoNotOptimize(result.data());
            }
            allow_wide_vector_path(true);
        };
    };
    add(name + "/ours", ours(true));
    // Without the wide path "/ours" already runs the baseline, so a second entry would measure the
    // same thing.
    if (baseline_too && wide_vector_path_supported())
        add(name + "/ours_sse2", ours(false));
    add(name + "/floor", [output](benchmark::State& state) {
        for (auto _ : state) {
            // Constructing from output allocates and copies, the least that returning a new text
            // costs.
            std::u16string copy(output);
            benchmark::DoNotOptimize(copy.data());
        }
    });
}

std::string utf8_of(std::u16string_view text) {
    // Room for the worst case is allocated first, then the string shrinks to the bytes written.
    std::string out(textfile::utf8_room(text.size()), '\0');
    out.resize(textfile::utf16_to_utf8(text, out.data()).bytes);
    return out;
}

// The UTF-8 transform into a buffer that is reused, as a filter reuses it,
// against copying its result into such a buffer; on both vector paths.
void register_utf8_pair(const std::string& name, Utf8Transform::Kind kind, std::string input) {
    // Computed once, so the floor copies exactly as many bytes as the transform produces.
    const std::string output =
        kind == Utf8Transform::Kind::add_space ? tovrel_utf8(input) : remove_tovrel_utf8(input);
    const auto ours = [kind, input](bool wide) {
        return [kind, input, wide](benchmark::State& state) {
            allow_wide_vector_path(wide);
            // One buffer of twice the input's size is allocated before the loop and reused by
            // every iteration.
            std::string out(2 * input.size(), '\0');
            for (auto _ : state) {
                // A new transform each iteration, so each call to piece starts from a fresh state
                // and its setup is timed with it.
                Utf8Transform transform(kind);
                benchmark::DoNotOptimize(transform.piece(input, out.data()));
                // ClobberMemory makes the writes into out count as observed, so the compiler keeps
                // them.
                benchmark::ClobberMemory();
            }
            allow_wide_vector_path(true);
        };
    };
    add(name + "/ours", ours(true));
    // Unlike register_pair, every UTF-8 input gets a baseline entry wherever the wide path exists.
    if (wide_vector_path_supported())
        add(name + "/ours_sse2", ours(false));
    add(name + "/floor", [output](benchmark::State& state) {
        // The floor's buffer is also allocated before the loop, so only the memcpy is timed.
        std::string out(output.size(), '\0');
        for (auto _ : state) {
            std::memcpy(out.data(), output.data(), output.size());
            benchmark::ClobberMemory();
        }
    });
}

void register_all() {
    // Sizes count UTF-16 units; the UTF-8 inputs below are these texts encoded, so their byte
    // counts differ by script.
    constexpr std::size_t main_size = 5'000'000;
    register_pair("tovrel/cjk/5000000", tovrel, cjk_heavy_text(main_size), true);
    register_pair("tovrel/latin/5000000", tovrel, latin_heavy_text(main_size), true);
    // The spaced text is cut back to main_size, so add and remove read inputs of equal length.
    register_pair("remove_tovrel/cjk/5000000", remove_tovrel,
                  spaced_text(cjk_heavy_text(main_size), main_size), true);
    register_pair("remove_tovrel/latin/5000000", remove_tovrel,
                  spaced_text(latin_heavy_text(main_size), main_size), true);
    register_pair("tovrel/accented/5000000", tovrel, accented_latin_text(main_size), true);
    register_pair("remove_tovrel/accented/5000000", remove_tovrel,
                  spaced_text(accented_latin_text(main_size), main_size), true);
    // The emoji inputs get no baseline entry.
    register_pair("tovrel/emoji/5000000", tovrel, emoji_heavy_text(main_size), false);
    register_pair("remove_tovrel/emoji/5000000", remove_tovrel,
                  spaced_text(emoji_heavy_text(main_size), main_size), false);
    register_pair("tovrel/odd-emoji/5000000", tovrel, cjk_with_odd_emoji_text(main_size), false);
    register_pair("remove_tovrel/odd-emoji/5000000", remove_tovrel,
                  spaced_text(cjk_with_odd_emoji_text(main_size), main_size), false);
    register_utf8_pair("utf8_tovrel/cjk/5000000", Utf8Transform::Kind::add_space,
                       utf8_of(cjk_heavy_text(main_size)));
    register_utf8_pair("utf8_tovrel/latin/5000000", Utf8Transform::Kind::add_space,
                       utf8_of(latin_heavy_text(main_size)));
    register_utf8_pair("utf8_tovrel/accented/5000000", Utf8Transform::Kind::add_space,
                       utf8_of(accented_latin_text(main_size)));
    register_utf8_pair("utf8_remove_tovrel/cjk/5000000", Utf8Transform::Kind::remove_space,
                       utf8_of(spaced_text(cjk_heavy_text(main_size), main_size)));
    register_utf8_pair("utf8_remove_tovrel/latin/5000000", Utf8Transform::Kind::remove_space,
                       utf8_of(spaced_text(latin_heavy_text(main_size), main_size)));
    register_utf8_pair("utf8_remove_tovrel/accented/5000000", Utf8Transform::Kind::remove_space,
                       utf8_of(spaced_text(accented_latin_text(main_size), main_size)));
    // Scaling covers CJK text only, from a thousand to ten million units, with no baseline entry;
    // each name ends in its size, e.g. "scaling/tovrel/cjk/10000".
    for (std::size_t size : {1'000u, 10'000u, 100'000u, 1'000'000u, 10'000'000u}) {
        const std::string units = std::to_string(size);
        register_pair("scaling/tovrel/cjk/" + units, tovrel, cjk_heavy_text(size), false);
        register_pair("scaling/remove_tovrel/cjk/" + units, remove_tovrel,
                      spaced_text(cjk_heavy_text(size), size), false);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Registering first lets the library's filter flag choose among these names; every input is
    // generated here, and each stays held by its closures for the whole run.
    register_all();
    benchmark::Initialize(&argc, argv);
    // Initialize takes the library's own flags out of argv; anything left over is reported and
    // ends the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
