// The registry probes (C programs written for the Windows API, whose
// output under Wine is kept in tests/data/platform/registry-probes/outputs)
// built against the platform layer: each must print what it printed under
// Wine, line for line, except for the differences that
// registry-probes/linux-differences.txt lists with their reasons.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"

#ifndef ZEL_REGISTRY_PROBE_DIR
#error "ZEL_REGISTRY_PROBE_DIR: tests/platform/probe_shim builds the probes"
#endif

namespace {

const std::string kProbeData = std::string(ZEL_TEST_DATA_DIR) + "/platform/registry-probes";

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A last-write time differs from run to run: one that is set compares as
// ft=<time>, one left zero as it is.
std::string Normalised(const std::string& line) {
    static const std::regex time("ft=(?!0{16})[0-9a-f]{16}");
    return std::regex_replace(line, time, "ft=<time>");
}

struct Difference {
    std::string wine;                // the Wine line
    bool everyOccurrence = false;    // "-*": each occurrence of it
    std::vector<std::string> linux;  // what the probe prints instead
    int fileLine = 0;
};

// The entries of linux-differences.txt for one probe, in their order.
std::vector<Difference> DifferencesOf(const std::string& probe) {
    std::vector<Difference> differences;
    std::vector<std::string> lines = SplitLines(zeltest::ReadFile(kProbeData + "/linux-differences.txt"));
    EXPECT_FALSE(lines.empty()) << "linux-differences.txt missing";
    std::string current;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        int fileLine = static_cast<int>(i + 1);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line.rfind("@ ", 0) == 0) {
            current = line.substr(2);
        } else if (line.rfind("-* ", 0) == 0 || line.rfind("- ", 0) == 0) {
            bool every = line[1] == '*';
            if (current == probe) {
                differences.push_back({line.substr(every ? 3 : 2), every, {}, fileLine});
            }
        } else if (line == "+" || line.rfind("+ ", 0) == 0) {
            if (current == probe) {
                EXPECT_FALSE(differences.empty()) << "linux-differences.txt:" << fileLine << ": '+' before any '-'";
                if (!differences.empty()) {
                    differences.back().linux.push_back(line.size() > 2 ? line.substr(2) : "");
                }
            }
        } else {
            ADD_FAILURE() << "linux-differences.txt:" << fileLine << ": not an entry: " << line;
        }
    }
    return differences;
}

// The Wine output with the listed differences applied: what the probe must
// print on Linux. An entry that matches no line of the Wine output fails.
std::vector<std::string> ExpectedLinuxOutput(const std::vector<std::string>& wine,
                                             const std::vector<Difference>& differences) {
    // replacement[i]: the entry that replaces Wine line i, if any.
    std::vector<const Difference*> replacement(wine.size(), nullptr);
    size_t cursor = 0;
    for (const Difference& difference : differences) {
        bool used = false;
        for (size_t i = difference.everyOccurrence ? 0 : cursor; i < wine.size(); ++i) {
            if (replacement[i] == nullptr && wine[i] == difference.wine) {
                replacement[i] = &difference;
                used = true;
                if (!difference.everyOccurrence) {
                    cursor = i + 1;
                    break;
                }
            }
        }
        EXPECT_TRUE(used) << "linux-differences.txt:" << difference.fileLine
                          << ": no such line in the Wine output (after the previous entry): " << difference.wine;
    }
    std::vector<std::string> expected;
    for (size_t i = 0; i < wine.size(); ++i) {
        if (replacement[i] == nullptr) {
            expected.push_back(wine[i]);
        } else {
            expected.insert(expected.end(), replacement[i]->linux.begin(), replacement[i]->linux.end());
        }
    }
    return expected;
}

class RegistryProbe : public testing::TestWithParam<const char*> {};

TEST_P(RegistryProbe, PrintsTheWineOutputSaveTheListedDifferences) {
    const std::string probe = GetParam();
    // HKEY_CURRENT_USER, where the probes work, starts empty in a hive of
    // the probe's own. TEMP has the form it had in the Wine prefix, so that
    // RegGetValueW's expansion of %TEMP% gives text of the same length.
    zeltest::RegistrySandbox sandbox;
    zeltest::ToolOptions options;
    options.extraEnv = {"TEMP=C:\\users\\root\\Temp"};
    zeltest::ToolResult result = zeltest::RunProgram({std::string(ZEL_REGISTRY_PROBE_DIR) + "/" + probe}, options);
    EXPECT_EQ(result.err, "");

    std::vector<std::string> actual;
    for (const std::string& line : SplitLines(result.out + "exit=" + std::to_string(result.status) + "\n")) {
        actual.push_back(Normalised(line));
    }
    std::vector<std::string> wine;
    for (const std::string& line : SplitLines(zeltest::ReadFile(kProbeData + "/outputs/" + probe + ".txt"))) {
        wine.push_back(Normalised(line));
    }
    ASSERT_FALSE(wine.empty()) << "no Wine output for " << probe;
    std::vector<std::string> expected = ExpectedLinuxOutput(wine, DifferencesOf(probe));

    std::ostringstream mismatches;
    int count = 0;
    for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        std::string want = i < expected.size() ? expected[i] : "<no line>";
        std::string got = i < actual.size() ? actual[i] : "<no line>";
        if (want != got) {
            mismatches << "line " << i + 1 << "\n  expected: " << want << "\n  printed:  " << got << "\n";
            ++count;
        }
    }
    EXPECT_EQ(count, 0) << probe << " differs from its Wine output in " << count
                        << " line(s) that linux-differences.txt does not list:\n"
                        << mismatches.str();
}

INSTANTIATE_TEST_SUITE_P(Probes, RegistryProbe,
                         testing::Values("probe_open", "probe_create", "probe_enumkey", "probe_enumvalue",
                                         "probe_values", "probe_delete", "probe_info", "probe_limits"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
