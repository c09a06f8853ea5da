// Time of the configuration check on a directory of many regions: a
// regions.ini of about 9 MB whose regions share one profile, with every
// fourth region named only by its evidence section, and the same with a
// problem on every other region (each reported with its line).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config_check.h"

namespace {

// A directory below $TMPDIR holding module.ini, regions.ini and the one
// profile file; removed when the program ends.
class Directory {
public:
    explicit Directory(bool problems) {
        const char* temporary = std::getenv("TMPDIR");
        path_ = std::string(temporary != nullptr ? temporary : "/tmp") + "/config_check_bench.XXXXXX";
        if (mkdtemp(path_.data()) == nullptr) {
            path_.clear();
            return;
        }
        Write("module.ini", "[Delegation]\nRegionIdentification=admin\n");
        Write("Corporate.ini", "[Top Level]\nEnableLockdown=true\n[Network]\nProxyHost=*\n[Preferences]\nA=1\n");
        std::string text;
        for (int region = 0; text.size() < 9u * 1024 * 1024; ++region) {
            const std::string name = "Region " + std::to_string(region);
            if (region % 4 != 0) {
                text += "[" + name + "]\nEnableRegion=Yes\nDescription=Servers of site " + std::to_string(region) +
                        "\nLockdownProfile=" + (problems && region % 2 == 1 ? "../Corporate" : "Corporate") +
                        "\nPriority=" + std::to_string(region % 1000) + "\n\n";
            }
            text += "[" + name + "\\Evidence]\nServerAddress=*.site" + std::to_string(region) +
                    ".example.com\nServerPort=443,1494\n\n";
        }
        Write("regions.ini", text);
    }
    ~Directory() {
        if (!path_.empty()) {
            for (const char* file : {"module.ini", "Corporate.ini", "regions.ini"}) {
                std::remove((path_ + "/" + file).c_str());
            }
            std::remove(path_.c_str());
        }
    }
    std::u16string Wide() const {
        const std::string joined = path_ + "/";
        return std::u16string(joined.begin(), joined.end());
    }
    bool ok() const { return !path_.empty(); }

private:
    void Write(const char* name, const std::string& content) {
        FILE* file = std::fopen((path_ + "/" + name).c_str(), "w");
        if (file != nullptr) {
            std::fwrite(content.data(), 1, content.size(), file);
            std::fclose(file);
        }
    }
    std::string path_;
};

void Count(const FileProblem* problem, void* context) {
    (void)problem;
    ++*static_cast<uint32_t*>(context);
}

void BM_CheckManyRegions(benchmark::State& state) {
    const Directory directory(state.range(0) != 0);
    if (!directory.ok()) {
        state.SkipWithError("cannot make the directory");
        return;
    }
    const std::u16string wide = directory.Wide();
    uint32_t problems = 0;
    for (auto _ : state) {
        problems = 0;
        benchmark::DoNotOptimize(ConfigCheck_run(wide.c_str(), Count, &problems));
    }
    state.counters["problems"] = problems;
}
BENCHMARK(BM_CheckManyRegions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
