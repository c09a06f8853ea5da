// Loading and saving a hive of 100,000 values: the time the first registry
// call of a command spends reading its hive (whole, or only the part of one
// key opened by name, and the reader's share of it),
// and the time PlatformRegistry_commit spends writing it back (alone, and
// merged with a file another process replaced meanwhile).
//
// The argument is the number of keys the values are spread over: 1000 keys
// of 100 values, or one key of 100,000. The reader is also timed on the
// machine hive of an installed configuration of 10,000 regions (5.5 MB of
// short keys and strings), in MB/s.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform_seams.h"
#include "platform/posix/reg_file.h"
#include "platform/zel_platform.h"

namespace {

constexpr int kValues = 100000;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A registry directory of its own for the life of the benchmark process.
class BenchRegistry {
public:
    BenchRegistry() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/hivebench-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        dir_ = mkdtemp(buffer.data());
        setenv("ZEL_REGISTRY_DIR", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    ~BenchRegistry() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string hive() const { return dir_ + "/machine.reg"; }

    // Writes a machine hive of kValues values over `keys` keys.
    bool build(int keys) {
        PlatformSeam_resetRegistry();
        std::filesystem::remove(hive());
        int perKey = kValues / keys;
        for (int k = 0; k < keys; ++k) {
            std::u16string path = Wide("Software\\Bench\\Key" + std::to_string(k));
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr) != ERROR_SUCCESS) {
                return false;
            }
            for (int v = 0; v < perKey; ++v) {
                std::u16string name = Wide("Value" + std::to_string(v));
                // A third each of strings, numbers and binary data.
                if (v % 3 == 0) {
                    std::u16string text = Wide("C:\\Program Files\\Tarvon\\ZEL Client\\file" + std::to_string(v));
                    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>((text.size() + 1) * 2));
                } else if (v % 3 == 1) {
                    DWORD number = static_cast<DWORD>(v);
                    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
                } else {
                    BYTE bytes[16];
                    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<BYTE>(v + i);
                    RegSetValueExW(key, name.c_str(), 0, REG_BINARY, bytes, sizeof bytes);
                }
            }
            RegCloseKey(key);
        }
        return PlatformRegistry_commit() == ERROR_SUCCESS;
    }

private:
    std::string dir_;
};

BenchRegistry& Registry() {
    static BenchRegistry registry;
    return registry;
}

void SetCounters(benchmark::State& state) {
    struct stat status {};
    stat(Registry().hive().c_str(), &status);
    state.counters["file_bytes"] = static_cast<double>(status.st_size);
    state.SetItemsProcessed(state.iterations() * kValues);
}

// Builds the hive of the benchmark, or marks the benchmark failed.
bool Prepare(benchmark::State& state, int keys) {
    if (!Registry().build(keys)) {
        state.SkipWithError("could not build the hive");
        return false;
    }
    return true;
}

// The first call after a reset reads and parses the whole file.
void BM_HiveLoad(benchmark::State& state) {
    if (!Prepare(state, static_cast<int>(state.range(0)))) {
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        PlatformSeam_resetRegistry();  // frees the tree read last time
        state.ResumeTiming();
        // A call on the root needs the whole tree.
        DWORD subkeys = 0;
        if (RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            state.SkipWithError("the hive did not load");
            return;
        }
    }
    SetCounters(state);
}

// A command whose first call opens one key by name (the tool's start asks
// the installer for its own path so): only that key's part of the file is
// read into a tree.
void BM_HiveLoadOneKey(benchmark::State& state) {
    if (!Prepare(state, static_cast<int>(state.range(0)))) {
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        PlatformSeam_resetRegistry();
        state.ResumeTiming();
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Bench\\Key0"), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            state.SkipWithError("the hive did not load");
            return;
        }
        RegCloseKey(key);
    }
    SetCounters(state);
}

// Times the reader on text, a machine hive's; false when it did not parse.
bool ParseText(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto tree = HiveKey_createRoot();
        RegFileError error;
        if (!RegFile_parse(text, u"HKEY_LOCAL_MACHINE", *tree, &error)) {
            state.SkipWithError("the hive did not parse");
            return false;
        }
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    return true;
}

// The reader alone on the hive file's text, in the file's own UTF-8 and
// in UTF-16LE with byte-order mark as the registry editor exports it: the
// part of a whole-hive load that does not depend on the disk.
void ParseRounds(benchmark::State& state, bool utf16) {
    if (!Prepare(state, static_cast<int>(state.range(0)))) {
        return;
    }
    std::ifstream in(Registry().hive(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (utf16) {
        std::u16string wide;
        for (char c : text) wide.push_back(static_cast<unsigned char>(c));  // the hive is ASCII
        text = "\xff\xfe";
        for (char16_t unit : wide) {
            text.push_back(static_cast<char>(unit & 0xFF));
            text.push_back(static_cast<char>(unit >> 8));
        }
    }
    if (ParseText(state, text)) {
        state.SetItemsProcessed(state.iterations() * kValues);
    }
}

void BM_RegFileParse(benchmark::State& state) { ParseRounds(state, false); }

// The machine hive text that an installation of that many regions (and a
// lockdown profile for every ten) leaves: key lines of long paths, each
// holding a few short strings or numbers.
std::string InstalledHiveText(int regions) {
    const std::string engine = "[HKEY_LOCAL_MACHINE\\Software\\Tarvon\\ZEL Client\\Engine";
    const std::string identification = engine + "\\Configuration\\Region Identification\\";
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    text += engine + "\\Configuration]\n\"Version Maximum\"=dword:000036b6\n\"Version Minimum\"=dword:00002710\n\n";
    for (int region = 0; region < regions; ++region) {
        char name[16];
        std::snprintf(name, sizeof name, "%05d", region);
        char profile[16];
        std::snprintf(profile, sizeof profile, "%04d", region / 10);
        std::string site = std::to_string(region);
        text += identification + "Region " + name + "]\n";
        text += "\"Description\"=\"Application servers of site " + site + "\"\n";
        text += "\"EnableRegion\"=\"Yes\"\n\"LockdownProfile\"=\"Profile " + std::string(profile) + "\"\n";
        text += "\"Priority\"=\"0\"\n\"Sandbox\"=\"\"\n\"TransitionTo\"=\"\"\n\n";
        text += identification + "Region " + name + "\\Evidence]\n";
        text += "\"ServerAddress\"=\"*.site" + site + ".example.com,10.0.*\"\n";
        text += "\"ServerPort\"=\"443,1494,2598\"\n\n";
    }
    for (int index = 0; index < regions / 10; ++index) {
        char profile[16];
        std::snprintf(profile, sizeof profile, "%04d", index);
        std::string key = engine + "\\Lockdown Profiles\\Profile " + profile;
        text += key + "]\n\"Version Minimum\"=dword:00002710\n\"Version Maximum\"=dword:000036b6\n";
        text += "\"EnableLockdown\"=dword:00000001\n\"AllowConnection\"=dword:00000001\n\n";
        text += key + "\\Lockdown]\n\n";
        text += key + "\\Lockdown\\Devices]\n\"ClientDriveMapping\"=\"true,false\"\n\"PrinterMapping\"=\"true\"\n\n";
        text += key + "\\Lockdown\\Network]\n\"TransportDriver\"=\"TCP/IP,SSL Gateway\"\n\n";
        text += key + "\\Preferences]\n\"DesiredColor\"=\"24\"\n\"ScreenPercent\"=\"50\"\n\n";
    }
    return text;
}

// The reader alone on such a hive; the argument is the number of regions.
void BM_RegFileParseInstalled(benchmark::State& state) {
    ParseText(state, InstalledHiveText(static_cast<int>(state.range(0))));
}

void BM_RegFileParseUtf16(benchmark::State& state) { ParseRounds(state, true); }

// One change, then the commit: the whole hive is formatted, written,
// synced and renamed into place. With replaced, another writer replaces the
// file before each round, so the commit reads it again and replays its
// change on it first.
void SaveRounds(benchmark::State& state, bool replaced) {
    if (!Prepare(state, static_cast<int>(state.range(0)))) {
        return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Bench\\Key0"), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        state.SkipWithError("the key did not open");
        return;
    }
    DWORD round = 0;
    for (auto _ : state) {
        if (replaced) {
            state.PauseTiming();
            std::string copy = Registry().hive() + ".copy";
            std::filesystem::copy_file(Registry().hive(), copy, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(copy, Registry().hive());
            state.ResumeTiming();
        }
        ++round;
        RegSetValueExW(key, WSTR("Round"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&round), 4);
        if (PlatformRegistry_commit() != ERROR_SUCCESS) {
            state.SkipWithError("the commit failed");
            return;
        }
    }
    RegCloseKey(key);
    SetCounters(state);
}

void BM_HiveSave(benchmark::State& state) { SaveRounds(state, false); }
void BM_HiveSaveMerged(benchmark::State& state) { SaveRounds(state, true); }

// Opening and closing a key of a loaded hive: each open checks whether
// another process replaced the file and whether this one may write it.
void BM_OpenKey(benchmark::State& state) {
    if (!Prepare(state, 1000)) {
        return;
    }
    for (auto _ : state) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\Bench\\Key500"), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            state.SkipWithError("the open failed");
            return;
        }
        RegCloseKey(key);
    }
}

}  // namespace

BENCHMARK(BM_OpenKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HiveLoad)->Arg(1000)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HiveLoadOneKey)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegFileParse)->Arg(1000)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegFileParseInstalled)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegFileParseUtf16)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HiveSave)->Arg(1000)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HiveSaveMerged)->Arg(1000)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
