// Join against its floor, a fresh copy of the text it returns, on Chinese
// prose, accented Latin prose and spaced Chinese (a blank after every
// character outside ASCII, as OCR and "Add Space" leave it); on UTF-16 and
// straight on UTF-8, the latter into a buffer that is reused as a filter
// reuses it.
#include "join.h"
#include "texts.h"
#include "tovrel.h"
#include "vector_path.h"

#include <benchmark/benchmark.h>

#include <unicode/unistr.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

void add(const std::string& name, std::function<void(benchmark::State&)> run) {
    // CPU time, the default: other work on a shared machine does not count.
    benchmark::RegisterBenchmark(name.c_str(), std::move(run))->Unit(benchmark::kMicrosecond);
}

std::string utf8_of(std::u16string_view text) {
    std::string out;
    icu::UnicodeString(false, text.data(), int32_t(text.size())).toUTF8String(out);
    return out;
}

void register_utf16(const std::string& name, std::u16string input, JoinOptions options) {
    const std::u16string output = join(input, options);
    add(name + "/ours", [input, options](benchmark::State& state) {
        for (auto _ : state) {
            std::u16string result = join(input, options);
            benchmark::DoNotOptimize(result.data());
        }
    });
    add(name + "/floor", [output](benchmark::State& state) {
        for (auto _ : state) {
            std::u16string copy(output);
            benchmark::DoNotOptimize(copy.data());
        }
    });
}

void register_utf8(const std::string& name, std::string input, JoinOptions options) {
    const std::string output = join_utf8(input, options);
    add(name + "/ours", [input, options](benchmark::State& state) {
        std::string out(join_room(input.size(), options) + 16, '\0');
        for (auto _ : state) {
            Utf8Join joining(options);
            const std::size_t length = joining.piece(input, out.data());
            benchmark::DoNotOptimize(length + joining.finish(out.data() + length));
            benchmark::ClobberMemory();
        }
    });
    add(name + "/floor", [output](benchmark::State& state) {
        std::string out(output.size(), '\0');
        for (auto _ : state) {
            std::memcpy(out.data(), output.data(), output.size());
            benchmark::ClobberMemory();
        }
    });
}

void register_all() {
    constexpr std::size_t size = 5'000'000;
    const std::u16string cjk = cjk_heavy_text(size);
    const std::u16string accented = accented_latin_text(size);
    const std::u16string spaced = spaced_text(cjk_heavy_text(size), size);
    JoinOptions lines;
    lines.lines = true;
    JoinOptions one;
    one.latin = LatinSpacing::one;
    register_utf16("join/cjk/5000000", cjk, {});
    register_utf16("join/accented/5000000", accented, {});
    register_utf16("join/spaced-cjk/5000000", spaced, {});
    register_utf16("join_lines/spaced-cjk/5000000", spaced, lines);
    register_utf16("join_latin_one/spaced-cjk/5000000", spaced, one);
    register_utf8("utf8_join/cjk/5000000", utf8_of(cjk), {});
    register_utf8("utf8_join/accented/5000000", utf8_of(accented), {});
    register_utf8("utf8_join/spaced-cjk/5000000", utf8_of(spaced), {});
    register_utf8("utf8_join_lines/spaced-cjk/5000000", utf8_of(spaced), lines);
}

} // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
