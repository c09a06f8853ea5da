// Parse throughput of a regions.ini-shaped text of about 9 MB: thousands of
// regions whose names share their first four characters, each with its six
// settings and an evidence section.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ini_parser.h"
#include "core/text_file.h"
#include "regions_ini_text.h"

namespace {

// The text decoded once, as IniDocument_load hands it to the parser; each
// iteration parses a fresh copy, since parsing rewrites it.
void BM_ParseRegionsIni(benchmark::State& state) {
    const std::string narrow = RegionsIniText(9 * 1024 * 1024);
    WCHAR* decoded = Text_toWide(narrow.c_str(), CP_ACP);
    if (decoded == nullptr) {
        state.SkipWithError("decoding failed");
        return;
    }
    const size_t length = narrow.size();  // ASCII: one code unit a byte
    std::vector<WCHAR> text(length + 1);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(text.data(), decoded, (length + 1) * sizeof(WCHAR));
        state.ResumeTiming();
        IniDocument* document = nullptr;
        const int32_t result = IniDocument_parse(&document, text.data());
        if (result != 0) {
            state.SkipWithError("parse failed");
        }
        benchmark::DoNotOptimize(document);
        IniDocument_destroy(&document);
    }
    Memory_free(decoded);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
}
BENCHMARK(BM_ParseRegionsIni)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
