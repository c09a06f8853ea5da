// IniDocument_load against inih storing into std::unordered_map, on the same
// generated files, in one run: the two take turns, parse only (read, decode,
// parse, and for inih the map's inserts) and parse with one lookup of every
// key, and each one's peak memory is measured in a process of its own.
//
//     ini_load_compare [--rounds N] [--directory DIR]
//
// Prints per file and loader the median MB/s of each kind, the ns per
// lookup (the median time of the lookups alone, timed apart from the load
// they follow, per key), the ratio to inih and the peak resident memory
// above the process's own.

#include <ini.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/dictionary.h"
#include "core/ini_parser.h"
#include "core/text_file.h"
#include "regions_ini_text.h"

namespace {

// ---- The files ----------------------------------------------------------------

// Few sections with many keys each, as module defaults are written.
std::string ModuleText(size_t targetBytes) {
    std::string text;
    for (int section = 0; text.size() < targetBytes; ++section) {
        text += "[Module " + std::to_string(section) + "]\n";
        for (int key = 0; key < 200; ++key) {
            text += "Setting" + std::to_string(key) + " = value " + std::to_string(key * section) + "\n";
        }
        text += "\n";
    }
    return text;
}

struct TestFile {
    std::string name;
    std::string text;
};

// ---- The two loaders --------------------------------------------------------

using Clock = std::chrono::steady_clock;

// inih's sections, each a map of its keys, as fast as inih is used: names
// are kept as written (lookups give them so, where ours fold the case), and
// the map of the section being read is remembered between calls.
using InihSection = std::unordered_map<std::string, std::string>;
struct InihMap {
    std::unordered_map<std::string, InihSection> sections;
    std::string current;
    InihSection* section = nullptr;
    size_t size() const {
        size_t keys = 0;
        for (const auto& entry : sections) keys += entry.second.size();
        return keys;
    }
};

int InihStore(void* user, const char* section, const char* name, const char* value) {
    auto* map = static_cast<InihMap*>(user);
    if (map->section == nullptr || map->current != section) {
        map->current = section;
        map->section = &map->sections[map->current];
    }
    (*map->section)[name] = value;
    return 1;
}

// Every (section, key) of a file, in file order, as each loader looks it up.
struct Keys {
    std::vector<std::basic_string<WCHAR>> sections;
    std::vector<std::basic_string<WCHAR>> names;
    std::vector<std::string> inihSections;
    std::vector<std::string> inihNames;
};

Keys KeysOf(const std::string& text) {
    Keys keys;
    std::string section;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        std::string name = line.substr(0, line.find('='));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        keys.sections.emplace_back(section.begin(), section.end());
        keys.names.emplace_back(name.begin(), name.end());
        keys.inihSections.push_back(section);
        keys.inihNames.push_back(name);
    }
    return keys;
}

struct Directory {
    std::string narrow;
    std::basic_string<WCHAR> wide;
};

// One load of ours; returns the keys found (when looking up) or sections,
// and the seconds the lookups took in *lookupTime.
size_t LoadOurs(const Directory& directory, const std::basic_string<WCHAR>& file, const Keys* keys,
                double* lookupTime) {
    IniDocument* document = nullptr;
    WCHAR* text = nullptr;
    if (IniDocument_load(directory.wide.c_str(), file.c_str(), &document, &text) != 0) {
        std::fprintf(stderr, "IniDocument_load failed\n");
        std::exit(1);
    }
    size_t found = Dictionary_count(document);
    if (keys != nullptr) {
        found = 0;
        const auto start = Clock::now();
        for (size_t index = 0; index < keys->names.size(); ++index) {
            const WCHAR* section = keys->sections[index].c_str();
            const DictEntry* entry = Dictionary_find(document, NameHash(section), section);
            if (entry == nullptr) continue;
            const WCHAR* name = keys->names[index].c_str();
            const auto* sectionKeys = static_cast<const Dictionary*>(entry->value);
            found += Dictionary_find(sectionKeys, NameHash(name), name) != nullptr ? 1 : 0;
        }
        *lookupTime = std::chrono::duration<double>(Clock::now() - start).count();
    }
    IniDocument_release(&document, &text);
    return found;
}

size_t LoadInih(const std::string& path, const Keys* keys, double* lookupTime) {
    InihMap map;
    if (ini_parse(path.c_str(), InihStore, &map) != 0) {
        std::fprintf(stderr, "ini_parse failed on %s\n", path.c_str());
        std::exit(1);
    }
    size_t found = map.sections.size();
    if (keys != nullptr) {
        found = 0;
        const auto start = Clock::now();
        for (size_t index = 0; index < keys->inihNames.size(); ++index) {
            auto section = map.sections.find(keys->inihSections[index]);
            if (section == map.sections.end()) continue;
            found += section->second.find(keys->inihNames[index]) != section->second.end() ? 1 : 0;
        }
        *lookupTime = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return found;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The child's part of a memory measurement: loads once and prints the peak
// resident memory it added.
int MeasureMemory(const char* loader, const char* directory, const char* file) {
    Directory dir{directory, std::basic_string<WCHAR>(directory, directory + std::strlen(directory))};
    const std::string fileName = file;
    const long before = PeakKilobytes();
    if (std::strcmp(loader, "ours") == 0) {
        LoadOurs(dir, std::basic_string<WCHAR>(fileName.begin(), fileName.end()), nullptr, nullptr);
    } else {
        LoadInih(dir.narrow + fileName, nullptr, nullptr);
    }
    std::printf("%ld\n", PeakKilobytes() - before);
    return 0;
}

long MemoryOf(const char* self, const char* loader, const Directory& directory, const std::string& file) {
    const std::string command =
        std::string(self) + " --memory " + loader + " '" + directory.narrow + "' '" + file + "'";
    FILE* child = popen(command.c_str(), "r");
    long kilobytes = -1;
    if (child == nullptr || std::fscanf(child, "%ld", &kilobytes) != 1) {
        kilobytes = -1;
    }
    if (child != nullptr) pclose(child);
    return kilobytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--memory") == 0) {
        return MeasureMemory(argv[2], argv[3], argv[4]);
    }
    int rounds = 15;
    std::string where;
    for (int index = 1; index + 1 < argc; index += 2) {
        if (std::strcmp(argv[index], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[index + 1]));
        if (std::strcmp(argv[index], "--directory") == 0) where = argv[index + 1];
    }
    char pattern[] = "/tmp/ini-load-compare.XXXXXX";
    const bool own = where.empty();
    if (own) {
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        where = pattern;
    }
    const Directory directory{where + "/",
                              std::basic_string<WCHAR>(where.begin(), where.end()) + static_cast<WCHAR>('/')};

    const std::vector<TestFile> files = {{"regions.ini", RegionsIniText(9500 * 1024)},
                                         {"module.ini", ModuleText(2 * 1024 * 1024)}};
    for (const TestFile& file : files) {
        FILE* out = std::fopen((directory.narrow + file.name).c_str(), "wb");
        if (out == nullptr || std::fwrite(file.text.data(), 1, file.text.size(), out) != file.text.size()) {
            std::perror(file.name.c_str());
            return 1;
        }
        std::fclose(out);
    }

    std::printf("%-12s %-6s %9s %9s %8s %10s %11s %10s\n", "file", "loader", "parse", "+lookups", "ns/key",
                "parse/inih", "lookup/inih", "peak");
    for (const TestFile& file : files) {
        const Keys keys = KeysOf(file.text);
        const std::basic_string<WCHAR> wideName(file.name.begin(), file.name.end());
        const std::string path = directory.narrow + file.name;
        std::vector<double> times[4];  // ours, inih; then the same with lookups
        std::vector<double> lookupTimes[2];
        size_t check[4] = {};
        for (int round = 0; round < rounds; ++round) {
            for (int kind = 0; kind < 4; ++kind) {
                // The order turns each round so neither loader always follows the other.
                const int which = (kind + round) % 4;
                const Keys* lookups = which >= 2 ? &keys : nullptr;
                double lookupTime = 0;
                const auto start = Clock::now();
                check[which] = which % 2 == 0 ? LoadOurs(directory, wideName, lookups, &lookupTime)
                                              : LoadInih(path, lookups, &lookupTime);
                times[which].push_back(std::chrono::duration<double>(Clock::now() - start).count());
                if (lookups != nullptr) lookupTimes[which % 2].push_back(lookupTime);
            }
        }
        if (check[2] != keys.names.size() || check[3] != keys.names.size()) {
            std::fprintf(stderr, "%s: %zu keys, ours found %zu, inih %zu\n", file.name.c_str(), keys.names.size(),
                         check[2], check[3]);
            return 1;
        }
        const double megabytes = static_cast<double>(file.text.size()) / 1e6;
        const double parse[2] = {Median(times[0]), Median(times[1])};
        const double lookup[2] = {Median(times[2]), Median(times[3])};
        const char* names[2] = {"ours", "inih"};
        for (int loader = 0; loader < 2; ++loader) {
            const double perKey = Median(lookupTimes[loader]) / static_cast<double>(keys.names.size()) * 1e9;
            const long peak = MemoryOf(argv[0], loader == 0 ? "ours" : "inih", directory, file.name);
            char parseRatio[16] = "";
            char lookupRatio[16] = "";
            if (loader == 0) {
                std::snprintf(parseRatio, sizeof parseRatio, "%.2fx", parse[1] / parse[0]);
                std::snprintf(lookupRatio, sizeof lookupRatio, "%.2fx", lookup[1] / lookup[0]);
            }
            std::printf("%-12s %-6s %5.0f MB/s %5.0f MB/s %8.1f %10s %11s %7.1f MB\n", file.name.c_str(),
                        names[loader], megabytes / parse[loader], megabytes / lookup[loader], perKey, parseRatio,
                        lookupRatio, static_cast<double>(peak) / 1024);
        }
        std::printf("%-12s %.1f MB, %zu keys, median of %d rounds\n", "", megabytes, keys.names.size(), rounds);
    }
    if (own) {
        for (const TestFile& file : files) std::remove((directory.narrow + file.name).c_str());
        rmdir(where.c_str());
    }
    return 0;
}
