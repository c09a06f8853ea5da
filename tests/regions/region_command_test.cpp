// The region command end to end: the built zelconf runs in a temporary
// copy of a small configuration directory with temporary hives, and its
// standard output is compared byte for byte.
#include "regions/region_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config/configuration_load.h"
#include "errors/command_outcome.h"
#include "platform/zel_platform.h"
#include "support/test_env.h"

namespace {

using zeltest::ReadFile;
using zeltest::RegistrySandbox;
using zeltest::RunZelconf;
using zeltest::TempDir;
using zeltest::ToolResult;
using zeltest::WriteFile;

const std::string kData = std::string(ZEL_TEST_DATA_DIR) + "/regions";

const char kShortUsage[] = "Usage:  zelconf region [--list|--import|--export] <region> [--help]\n";
const char kHeader[] = "; Regions.ini\n;\n\n";

std::string Golden(const std::string& name) { return ReadFile(kData + "/golden/" + name); }

// A configuration directory (a copy of tests/data/regions/base, whose
// regions.ini a test may replace) and an empty registry.
class RegionCommand : public ::testing::Test {
protected:
    RegionCommand() { zeltest::CopyTree(kData + "/base", work_.path()); }

    void writeFile(const std::string& name, const std::string& text) { WriteFile(work_.file(name), text); }

    ToolResult run(const std::vector<std::string>& args) { return RunZelconf(args, {work_.path(), "", {}}); }

    // Standard output of a command that must end with the exit status
    // given (0: it succeeded) without a word on standard error.
    std::string output(const std::vector<std::string>& args, int status = 0) {
        ToolResult result = run(args);
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.err, "");
        return result.out;
    }

    // Both hive files that a command can have written, as text.
    std::string hives() const { return ReadFile(registry_->machineHive()) + ReadFile(registry_->userHive()); }

    // Starts again with empty hives (the directory stays).
    void emptyRegistry() {
        registry_.reset();
        registry_ = std::make_unique<RegistrySandbox>();
    }

    const TempDir& work() const { return work_; }

private:
    std::unique_ptr<RegistrySandbox> registry_ = std::make_unique<RegistrySandbox>();
    TempDir work_;
};

// ---- Usage ---------------------------------------------------------------

TEST_F(RegionCommand, TheCommandWordAlonePrintsTheShortUsageWithoutLoading) {
    TempDir empty;
    ToolResult result = RunZelconf({"region"}, {empty.path(), "", {}});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, kShortUsage);
    // Nothing was installed: a load would have made a configuration key.
    EXPECT_EQ(hives(), "");
}

TEST_F(RegionCommand, UsageTexts) {
    // Asked-for help is a success; a line not understood exits with 2.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"region", "--help"},
         std::string(kShortUsage) + "list    -- Display the Regions installed on the ZEL client\n"
                                    "import  -- Import ZEL Client configuration from a set of files.\n"
                                    "export  -- Export current ZEL Client configuration to a set of files.\n",
         0},
        {{"region", "--bogus"}, kShortUsage, 2},
        {{"region", "--LIST"}, kShortUsage, 2},
        {{"region", "--list", "--details", "--help", "Region A"},
         "Usage:  zelconf region --list [--details] [--evidence] <Region>\n"
         "details  -- Display full details for each region listed.\n"
         "evidence -- Display evidence required for region membership.\n",
         0},
        {{"region", "--export", "--help"},
         "Usage:  zelconf region --export <region>\n"
         "This option exports region definition identification information from the ZEL client in "
         "a cross-platform format.  If a region is specified only information for that region "
         "will be exported, otherwise configuration for all installed regions will be exported.\n",
         0},
        {{"region", "--import"}, "Usage: zelconf region --import <filename>\n", 2},
        {{"region", "--import", "a.ini", "b.ini"}, "Usage: zelconf region --import <filename>\n", 2},
        {{"region", "--remove"}, "Usage: zelconf region --remove <region>\n", 2},
        {{"region", "--remove", "--help"}, "Usage: zelconf region --remove <region>\n", 0},
        {{"region", "--remove", "Region A", "Region B"}, "Usage: zelconf region --remove <region>\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
        EXPECT_EQ(output(c.args, c.status), c.out);
    }
    // Two arguments behind --export print its usage too.
    std::string exportUsage = cases[4].out;
    EXPECT_EQ(output({"region", "--export", "Region A", "Region B"}, 2), exportUsage);
}

TEST_F(RegionCommand, AConfigurationThatCannotBeLoadedIsReported) {
    TempDir empty;
    ToolResult result = RunZelconf({"region", "--list"}, {empty.path(), "", {}});
    EXPECT_EQ(result.out, "Error 2306 verifying Configuration - use zelconf import --replace <dir>\n");
    EXPECT_EQ(result.status, 1);
}

// ---- Listing -------------------------------------------------------------

TEST_F(RegionCommand, ListingWithoutFlagsPrintsTheNames) {
    EXPECT_EQ(output({"region", "--list"}), "All Regions\nUnknown Region\nRegion A\nRegion B\n");
}

TEST_F(RegionCommand, ListingWithDetailsAndEvidence) {
    EXPECT_EQ(output({"region", "--list", "--details", "--evidence"}), Golden("list_details_evidence.txt"));
    // The flags in the other order say the same.
    EXPECT_EQ(output({"region", "--list", "--evidence", "--details"}), Golden("list_details_evidence.txt"));
}

TEST_F(RegionCommand, ListingWithAFilter) {
    // A name that selects nothing is not found: exit status 1.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status = 0;
    } cases[] = {
        {{"--list", "Region A"}, "Region A\n"},
        {{"--list", "Unknown Region"}, "Unknown Region\n"},
        // A later name replaces an earlier one.
        {{"--list", "Region A", "Region B"}, "Region B\n"},
        // The filter is exact: another case or a part of a name selects nothing.
        {{"--list", "region a"}, "", 1},
        {{"--list", "Region"}, "", 1},
        {{"--list", "all regions"}, "", 1},
        // Regions that are not installed are never listed.
        {{"--list", "Disabled"}, "", 1},
        {{"--list", "No Evidence"}, "", 1},
        // The reserved regions have no evidence to show.
        {{"--list", "--evidence", "All Regions"}, "All Regions\n===========\n\n"},
        {{"--list", "--evidence", "Unknown Region"}, "Unknown Region\n==============\n\n"},
        {{"--list", "--evidence", "Region B"}, "Region B\n========\n\nEvidence:\n\n"},
        {{"--list", "--evidence", "Region A"},
         "Region A\n========\n\nEvidence:\n  Issuer=CN=Issuing CA\\, O=Example\n  Port=80,443\n"
         "  ServerAddress=*.a.example.com,10.0.*\n\n"},
        // No Description and no LockdownProfile: an empty line and the
        // region's own name; no Sandbox line for an absent or empty one.
        {{"--list", "--details", "Region B"},
         "Region B\n========\n\n\n\nEnabled:          true\nLockdown Profile: Region B\n"
         "Transition to:    \nPriority:         0\n\n"},
        // An empty LockdownProfile reads as none.
        {{"--list", "--details", "All Regions"},
         "All Regions\n===========\n\nEvery connection\n\nEnabled:          true\n"
         "Lockdown Profile: All Regions\nTransition to:    \nPriority:         0\n\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"region"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(output(args, c.status), c.out);
    }
}

TEST_F(RegionCommand, PriorityIsShownAsASigned32BitNumber) {
    writeFile("regions.ini",
              "[Big]\nEnableRegion=Yes\nPriority=4294967295\n[Big\\Evidence]\n"
              "[Hex]\nEnableRegion=Yes\nPriority=0x7fffffff\n[Hex\\Evidence]\n");
    std::string out = output({"region", "--list", "--details"});
    EXPECT_NE(out.find("Big\n===\n\n\n\nEnabled:          true\nLockdown Profile: Big\nTransition to:    \n"
                       "Priority:         -1\n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Priority:         2147483647\n"), std::string::npos) << out;
}

TEST_F(RegionCommand, LongTextsAreCutInListingsAndWrittenWholeInExports) {
    std::string description(1500, 'd');
    writeFile("regions.ini", "[Long]\nEnableRegion=Yes\nDescription=" + description + "\n[Long\\Evidence]\n");
    std::string listed = output({"region", "--list", "--details", "Long"});
    EXPECT_EQ(listed, "Long\n====\n\n" + std::string(1023, 'd') +
                          "\n\nEnabled:          true\nLockdown Profile: Long\nTransition to:    \n"
                          "Priority:         0\n\n");
    std::string exported = output({"region", "--export", "Long"});
    EXPECT_EQ(exported, std::string(kHeader) + "[Long]\nEnableRegion=Yes\nDescription=" + description +
                            "\nTransitionTo=\nLockdownProfile=\nSandbox=\nPriority=\n\n[Long\\Evidence]\n\n\n");
}

// A listing many times longer than the block it is gathered in, of texts
// of every length around the console's limit, so that pieces meet the end
// of the block at every offset: every byte comes out, in order.
TEST_F(RegionCommand, ALongListingComesOutWhole) {
    std::string ini;
    std::string expected;
    for (int i = 0; i < 60; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "R%03d", i);
        const std::string description(300 + 29 * static_cast<size_t>(i), static_cast<char>('a' + i % 26));
        const std::string item(200 + 31 * static_cast<size_t>(i), 'x');
        ini += std::string("[") + name + "]\nEnableRegion=Yes\nDescription=" + description +
               "\nPriority=" + std::to_string(i) + "\n[" + name + "\\Evidence]\nItem=" + item +
               "\nPort=1-5,7\n";
        expected += std::string(name) + "\n====\n\n" + description.substr(0, 1023) +
                    "\n\nEnabled:          true\nLockdown Profile: " + name + "\nTransition to:    \n" +
                    "Priority:         " + std::to_string(i) + "\n\nEvidence:\n  Item=" +
                    (item.size() <= 1023 ? item : item.substr(0, 1022) + "+") + "\n  Port=1-5,7\n\n";
    }
    writeFile("regions.ini", ini);
    const std::string listed = output({"region", "--list", "--details", "--evidence"});
    ASSERT_GT(expected.size(), 4 * 16384u);
    const size_t at = listed.find(expected.substr(0, 200));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(listed.substr(at), expected);
}

// Under memory exhaustion at any allocation a listing is whole, or lists
// the reserved regions alone (the list of enabled regions could not be
// made), or fails before it lists anything and says so: it never stops
// within a region, and what it did read is released.
TEST_F(RegionCommand, ListingWithoutMemoryIsWholeOrStopsBeforeARegion) {
    const std::string golden = Golden("list_details_evidence.txt");
    ASSERT_EQ(output({"region", "--list", "--details", "--evidence"}), golden);
    char region[] = "region", list[] = "--list", details[] = "--details", evidence[] = "--evidence";
    char* argv[] = {nullptr, region, list, details, evidence};
    auto listWith = [&](long successes, unsigned long* allocations) {
        Configuration* configuration = nullptr;
        EXPECT_EQ(Configuration_create(&configuration), 0);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const unsigned long before = MemorySeam_allocationCount();
        MemorySeam_failAfter(successes, false);
        RegionCommand_run(configuration, 5, argv);
        MemorySeam_failAfter(-1, false);
        if (allocations != nullptr) *allocations = MemorySeam_allocationCount() - before;
        fflush(stdout);
        fflush(stderr);
        std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        Configuration_destroy(&configuration);
        return out;
    };
    unsigned long allocations = 0;
    ASSERT_EQ(listWith(-1, &allocations), golden);
    ASSERT_GT(allocations, 0u);
    const std::string reservedOnly = golden.substr(0, golden.find("Region A\n"));
    // The load's failure names the error that stopped it: exhausted memory
    // (2302, or 8 from the registry's readers), or a key that could not be
    // opened for it (2306).
    const std::string failed = " verifying Configuration - use zelconf import --replace <dir>\n";
    const std::string refusals[] = {"Error 8" + failed, "Error 2302" + failed, "Error 2306" + failed};
    int reserved = 0;
    int refused = 0;
    for (unsigned long failing = 0; failing < allocations; ++failing) {
        SCOPED_TRACE("failing allocation " + std::to_string(failing));
        const std::string out = listWith(static_cast<long>(failing), nullptr);
        const bool refusal = std::find(std::begin(refusals), std::end(refusals), out) != std::end(refusals);
        reserved += out == reservedOnly;
        refused += refusal;
        EXPECT_TRUE(out == golden || out == reservedOnly || refusal) << out;
    }
    EXPECT_GT(reserved, 0);
    EXPECT_GT(refused, 0);
}

// ---- Export --------------------------------------------------------------

TEST_F(RegionCommand, ExportWritesTheRegionsIniLayout) {
    EXPECT_EQ(output({"region", "--export"}), Golden("export_base.ini"));
}

TEST_F(RegionCommand, ExportWithAFilter) {
    std::string golden = Golden("export_base.ini");
    auto block = [&](const std::string& from, const std::string& to) {
        size_t begin = golden.find(from);
        size_t end = to.empty() ? golden.size() : golden.find(to);
        return golden.substr(begin, end - begin);
    };
    EXPECT_EQ(output({"region", "--export", "Unknown Region"}), kHeader + block("[Unknown Region]", "[Region A]"));
    EXPECT_EQ(output({"region", "--export", "All Regions"}), kHeader + block("[All Regions]", "[Unknown Region]"));
    // The evidence heading is the name, one backslash and "Evidence".
    EXPECT_EQ(output({"region", "--export", "Region A"}), kHeader + block("[Region A]", "[Region B]"));
    EXPECT_NE(golden.find("\n[Region A\\Evidence]\n"), std::string::npos);
    // Only an exact name selects a region.
    for (const char* filter : {"region a", "unknown region", "Disabled", "No Evidence", "Nowhere"}) {
        EXPECT_EQ(output({"region", "--export", filter}, 1), kHeader) << filter;
    }
}

TEST_F(RegionCommand, ExportOfAConfigurationWithoutRegions) {
    writeFile("regions.ini", "");
    const std::string emptyBlock =
        "EnableRegion=\nDescription=\nTransitionTo=\nLockdownProfile=\nSandbox=\nPriority=\n\n\n";
    EXPECT_EQ(output({"region", "--export"}),
              std::string(kHeader) + "[All Regions]\n" + emptyBlock + "[Unknown Region]\n" + emptyBlock);
    EXPECT_EQ(output({"region", "--list", "--details"}),
              "All Regions\n===========\n\n\n\nEnabled:          false\nLockdown Profile: All Regions\n"
              "Transition to:    \nPriority:         0\n\n"
              "Unknown Region\n==============\n\n\n\nEnabled:          false\nLockdown Profile: Unknown Region\n"
              "Transition to:    \nPriority:         0\n\n");
}

// A region key that spells a reserved name in other letters is the
// reserved region's key: its settings go out once, in the reserved block, so
// that the file imports again (two sections of one name would be refused).
TEST_F(RegionCommand, AReservedNameInOtherLettersIsExportedOnce) {
    writeFile("regions.ini",
              "[all regions]\nEnableRegion=Yes\nDescription=Lower case\n[all regions\\Evidence]\nServer=x\n"
              "[UNKNOWN REGION]\nEnableRegion=Yes\nSandbox=Jail\n[UNKNOWN REGION\\Evidence]\nServer=y\n"
              "[Region A]\nEnableRegion=Yes\n[Region A\\Evidence]\nServer=z\n");
    ASSERT_EQ(output({"region", "--list"}), "All Regions\nUnknown Region\nall regions\nRegion A\nUNKNOWN REGION\n");
    const std::string first = output({"region", "--export"});
    EXPECT_EQ(first, std::string(kHeader) +
                         "[All Regions]\nEnableRegion=Yes\nDescription=Lower case\nTransitionTo=\n"
                         "LockdownProfile=\nSandbox=\nPriority=\n\n\n"
                         "[Unknown Region]\nEnableRegion=Yes\nDescription=\nTransitionTo=\n"
                         "LockdownProfile=\nSandbox=Jail\nPriority=\n\n\n"
                         "[Region A]\nEnableRegion=Yes\nDescription=\nTransitionTo=\nLockdownProfile=\n"
                         "Sandbox=\nPriority=\n\n[Region A\\Evidence]\nServer=z\n\n\n");
    // Asked for by its own spelling, the region is written as any other.
    EXPECT_EQ(output({"region", "--export", "all regions"}),
              std::string(kHeader) +
                  "[all regions]\nEnableRegion=Yes\nDescription=Lower case\nTransitionTo=\n"
                  "LockdownProfile=\nSandbox=\nPriority=\n\n[all regions\\Evidence]\nServer=x\n\n\n");

    writeFile("exported.ini", first);
    emptyRegistry();
    writeFile("regions.ini", "");
    EXPECT_EQ(output({"region", "--import", "exported.ini"}), "");
    EXPECT_EQ(output({"region", "--export"}), first);
}

TEST_F(RegionCommand, NonAsciiTextsAreExportedAsUtf8) {
    writeFile("regions.ini",
              "[Zürich]\nEnableRegion=Yes\nDescription=Büro Zürich – Séance\n[Zürich\\Evidence]\n"
              "Server=*.zürich.example\n");
    EXPECT_EQ(output({"region", "--export", "Zürich"}),
              std::string(kHeader) +
                  "[Zürich]\nEnableRegion=Yes\nDescription=Büro Zürich – Séance\nTransitionTo=\n"
                  "LockdownProfile=\nSandbox=\nPriority=\n\n[Zürich\\Evidence]\nServer=*.zürich.example\n\n\n");
    EXPECT_EQ(output({"region", "--list", "Zürich"}), "Zürich\n");
}

// Under memory exhaustion an export is the whole file, or it fails and
// says so; it never reports success over a file that lacks a region.
TEST_F(RegionCommand, ExportWithoutMemoryIsWholeOrReportedIncomplete) {
    ASSERT_EQ(output({"region", "--list"}), "All Regions\nUnknown Region\nRegion A\nRegion B\n");
    const std::string golden = Golden("export_base.ini");
    const char* argv[] = {"zelconf", "region", "--export"};
    struct Outcome {
        int32_t status;
        std::string file, out, err;
    };
    auto exportWith = [&](long successes, unsigned long* allocations) {
        Configuration* configuration = nullptr;
        EXPECT_EQ(Configuration_create(&configuration), 0);
        EXPECT_EQ(Configuration_load(configuration, WSTR(""), WSTR("")), 0);
        FILE* file = tmpfile();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        unsigned long before = MemorySeam_allocationCount();
        MemorySeam_failAfter(successes, false);
        Outcome outcome{RegionCommand_export(configuration, 3, argv, file), "", "", ""};
        MemorySeam_failAfter(-1, false);
        if (allocations != nullptr) *allocations = MemorySeam_allocationCount() - before;
        fflush(stdout);
        fflush(stderr);
        outcome.out = ::testing::internal::GetCapturedStdout();
        outcome.err = ::testing::internal::GetCapturedStderr();
        rewind(file);
        for (int c; (c = fgetc(file)) != EOF;) outcome.file.push_back(static_cast<char>(c));
        fclose(file);
        Configuration_destroy(&configuration);
        return outcome;
    };
    unsigned long allocations = 0;
    Outcome clean = exportWith(-1, &allocations);
    ASSERT_EQ(clean.status, 0);
    ASSERT_EQ(clean.file, golden);
    ASSERT_GT(allocations, 0u);
    int incomplete = 0;
    for (long successes = 0; successes <= static_cast<long>(allocations); ++successes) {
        SCOPED_TRACE(successes);
        Outcome outcome = exportWith(successes, nullptr);
        // The export makes no snapshot, so memory cannot fail it before it
        // writes: it never ends with -1 for that.
        if (outcome.status == 0) {
            EXPECT_EQ(outcome.file, golden);
        } else {
            ++incomplete;
            EXPECT_EQ(outcome.status, ERROR_NOT_ENOUGH_MEMORY);
            EXPECT_NE(outcome.err, "");
            EXPECT_TRUE(golden.starts_with(outcome.file)) << outcome.file;
            EXPECT_NE(outcome.file, golden);
        }
    }
    EXPECT_GT(incomplete, 0);
}

// ---- Import ----------------------------------------------------------------

TEST_F(RegionCommand, ImportMergesIntoTheExistingRegions) {
    ASSERT_EQ(output({"region", "--list"}), "All Regions\nUnknown Region\nRegion A\nRegion B\n");
    writeFile("merge.ini",
              "[Region A]\nDescription=Changed by the import\n"
              "[Region A\\Evidence]\nClient=laptop*\n"
              "[Region C]\nEnableRegion=On\n"
              "[Region C\\Evidence]\nPort=8080\n");
    EXPECT_EQ(output({"region", "--import", "merge.ini"}), "");
    EXPECT_EQ(output({"region", "--list", "--evidence"}),
              "All Regions\n===========\n\n"
              "Unknown Region\n==============\n\n"
              "Region A\n========\n\nEvidence:\n  Client=laptop*\n  Issuer=CN=Issuing CA\\, O=Example\n"
              "  Port=80,443\n  ServerAddress=*.a.example.com,10.0.*\n\n"
              "Region B\n========\n\nEvidence:\n\n"
              "Region C\n========\n\nEvidence:\n  Port=8080\n\n");
    EXPECT_EQ(output({"region", "--list", "--details", "Region A"}),
              "Region A\n========\n\nChanged by the import\n\nEnabled:          true\n"
              "Lockdown Profile: Road Warrior\nSandbox:          Box A\nTransition to:    Region B\n"
              "Priority:         16\n\n");
}

TEST_F(RegionCommand, ImportFailures) {
    ASSERT_EQ(output({"region", "--list", "Region A"}), "Region A\n");
    const std::string before = hives();
    writeFile("broken.ini", "[Region A]\nno equals sign\n");
    writeFile("long.ini", "[Region A]\nEnableRegion=1\nDescription=" + std::string(2048, 'd') + "\n");
    // err: the exact standard error, or "one line" for a single line.
    struct Case {
        std::string file;
        std::string out;
        std::string err;
    } cases[] = {
        {"missing.ini", "Error importing Regions, error = 1\n", ""},
        // A parse error is named on standard error with its file and line.
        {"broken.ini", "Error importing Regions, error = 1\n", "broken.ini:2: A key line has no '=': no equals sign\n"},
        // So is a value the registry would not give back whole.
        {"long.ini", "Error importing Regions, error = 234\n",
         "long.ini:3: A name or value of 2048 or more characters cannot be installed: it would not read back whole.\n"},
        // 258 bytes are taken (and the joined path is too long to open) ...
        {std::string(258, 'f'), "Error importing Regions, error = 1\n", ""},
        // ... 259 are refused before anything is read.
        {std::string(259, 'f'), "", "one line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.substr(0, 20) + " (" + std::to_string(c.file.size()) + " bytes)");
        ToolResult result = run({"region", "--import", c.file});
        EXPECT_EQ(result.out, c.out);
        if (c.err == "one line") {
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        } else {
            EXPECT_EQ(result.err, c.err);
        }
    }
    EXPECT_EQ(hives(), before);
}

TEST_F(RegionCommand, ExportImportIntoAnEmptyRegistryAndExportAgainIsIdentical) {
    writeFile("regions.ini", ReadFile(kData + "/base/regions.ini") +
                                 "[Mixed]\nEnableRegion=True\nDescription=Rules of every kind\n"
                                 "Priority=5\nSandbox=Box\n"
                                 "[Mixed\\Evidence]\nRanges=1-5,7,-3,9-\nAny=*\nFlags=True,false\n"
                                 "Words=a\\,b,c\\\\d,grouppolicy_*\nEmpty=\n");
    const std::string first = output({"region", "--export"});
    ASSERT_NE(first.find("[Mixed\\Evidence]\n"), std::string::npos) << first;
    writeFile("exported.ini", first);

    emptyRegistry();
    writeFile("regions.ini", "");
    ASSERT_EQ(output({"region", "--list"}), "All Regions\nUnknown Region\n");
    EXPECT_EQ(output({"region", "--import", "exported.ini"}), "");
    EXPECT_EQ(output({"region", "--export"}), first);
}

// ---- The sample configuration -----------------------------------------------

TEST(RegionSample, TheSampleConfigurationInstallsAndLists) {
    RegistrySandbox registry;
    TempDir sample;
    zeltest::CopyTree(ZEL_SAMPLE_DIR, sample.path());
    ToolResult listed = RunZelconf({"region", "--list", "--details", "--evidence"}, {sample.path(), "", {}});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.out, Golden("sample_list.txt"));

    // Its export installs again, from a directory of its own, as the same
    // export.
    ToolResult exported = RunZelconf({"region", "--export"}, {sample.path(), "", {}});
    ASSERT_EQ(exported.status, 0);
    RegistrySandbox other;
    TempDir copy;
    zeltest::CopyTree(ZEL_SAMPLE_DIR, copy.path());
    WriteFile(copy.file("regions.ini"), exported.out);
    EXPECT_EQ(RunZelconf({"region", "--export"}, {copy.path(), "", {}}).out, exported.out);
}

// ---- Remove ----------------------------------------------------------------

TEST_F(RegionCommand, RemoveDeletesTheRegionWithEverySubkey) {
    writeFile("regions.ini", ReadFile(kData + "/base/regions.ini") +
                                 "[Region A\\Extra]\nk=1\n[Region A\\Extra\\Deep]\nk=2\n"
                                 "[Region A\\Extra\\Deep\\Deeper]\nk=3\n[Region A\\Other]\n"
                                 "[Region AB]\nEnableRegion=Yes\n[Region AB\\Evidence]\n");
    ASSERT_EQ(output({"region", "--list"}), "All Regions\nUnknown Region\nRegion A\nRegion AB\nRegion B\n");
    ASSERT_NE(hives().find("\\Region A\\Extra\\Deep\\Deeper]"), std::string::npos);

    EXPECT_EQ(output({"region", "--remove", "region a"}), "");
    EXPECT_EQ(hives().find("\\Region A]"), std::string::npos);
    EXPECT_EQ(hives().find("\\Region A\\"), std::string::npos);
    EXPECT_EQ(output({"region", "--list"}), "All Regions\nUnknown Region\nRegion AB\nRegion B\n");
}

TEST_F(RegionCommand, RemoveOfARegionThatCannotBeRemoved) {
    ASSERT_EQ(output({"region", "--list"}), "All Regions\nUnknown Region\nRegion A\nRegion B\n");
    const std::string before = hives();
    // A missing region; names that would address the Region Identification
    // key itself are refused the same way and delete nothing.
    for (const char* name : {"Nowhere", "\\", "\\\\\\"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(output({"region", "--remove", name}, 1), std::string("Could not remove region \"") + name + "\".");
        EXPECT_EQ(hives(), before);
    }
    EXPECT_EQ(output({"region", "--list"}), "All Regions\nUnknown Region\nRegion A\nRegion B\n");
}

// Names that no command line can carry (the console tool drops an empty
// last argument, and lines are shorter than 780 characters): the handler
// is called directly, in this process.
TEST_F(RegionCommand, RemoveRefusesAnEmptyNameAndTooLongAName) {
    ASSERT_EQ(output({"region", "--list"}), "All Regions\nUnknown Region\nRegion A\nRegion B\n");
    const std::string before = hives();
    struct Case {
        std::string name;
        int32_t status;
        std::string out;
        bool errorLine;
    } cases[] = {
        {"", 0, "Could not remove region \"\".", false},
        {std::string(2048, 'r'), -1, "", true},
        {std::string(2047, 'r'), 0, "Could not remove region \"" + std::string(2047, 'r') + "\".", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        const char* argv[] = {"zelconf", "region", "--remove", c.name.c_str()};
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        CommandOutcome_reset();
        int32_t status = RegionCommand_remove(nullptr, 4, argv);
        fflush(stdout);
        fflush(stderr);
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(!err.empty(), c.errorLine) << err;
        // Each is a removal that did not happen.
        EXPECT_EQ(CommandOutcome_current(), COMMAND_FAILED);
        ASSERT_EQ(PlatformRegistry_commit(), 0);
        EXPECT_EQ(hives(), before);
    }
    EXPECT_EQ(output({"region", "--list"}), "All Regions\nUnknown Region\nRegion A\nRegion B\n");

    const char* argv[] = {"zelconf", "region", "--remove", "Region A"};
    ::testing::internal::CaptureStdout();
    CommandOutcome_reset();
    MemorySeam_failAfter(0, false);
    int32_t status = RegionCommand_remove(nullptr, 4, argv);
    MemorySeam_failAfter(-1, false);
    fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Could not allocate memory\n");
    EXPECT_EQ(status, -1);
    EXPECT_EQ(CommandOutcome_current(), COMMAND_FAILED);
}

}  // namespace
