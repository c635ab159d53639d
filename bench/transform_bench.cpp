// The transforms against their floor, the fresh copy of the text they return:
// every function that hands back a new text pays at least that.
#include "texts.h"
#include "tovrel.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using Transform = std::u16string (*)(std::u16string_view);

// Texts as "Remove Space" finds them: spaced by "Add Space" first.
std::u16string spaced(std::u16string text, std::size_t units) {
    text = tovrel(text);
    text.resize(std::min(units, text.size()));
    return text;
}

void register_pair(const std::string& name, Transform transform, std::u16string input) {
    const std::u16string output = transform(input);
    benchmark::RegisterBenchmark((name + "/ours").c_str(),
                                 [transform, input](benchmark::State& state) {
                                     for (auto _ : state) {
                                         std::u16string result = transform(input);
                                         benchmark::DoNotOptimize(result.data());
                                     }
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/floor").c_str(), [output](benchmark::State& state) {
        for (auto _ : state) {
            std::u16string copy(output);
            benchmark::DoNotOptimize(copy.data());
        }
    })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

void register_all() {
    constexpr std::size_t main_size = 5'000'000;
    register_pair("tovrel/cjk/5000000", tovrel, cjk_heavy_text(main_size));
    register_pair("tovrel/latin/5000000", tovrel, latin_heavy_text(main_size));
    register_pair("remove_tovrel/cjk/5000000", remove_tovrel,
                  spaced(cjk_heavy_text(main_size), main_size));
    register_pair("remove_tovrel/latin/5000000", remove_tovrel,
                  spaced(latin_heavy_text(main_size), main_size));
    for (std::size_t size : {1'000u, 10'000u, 100'000u, 1'000'000u, 10'000'000u}) {
        const std::string units = std::to_string(size);
        register_pair("scaling/tovrel/cjk/" + units, tovrel, cjk_heavy_text(size));
        register_pair("scaling/remove_tovrel/cjk/" + units, remove_tovrel,
                      spaced(cjk_heavy_text(size), size));
    }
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
