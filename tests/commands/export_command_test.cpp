#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands_fixture.h"

namespace zeltest {
namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] = "Usage:  zelconf export <directory> [--help]\n";

using ExportTest = CommandsTest;


std::vector<std::string> Names(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.first);
    return names;
}

TEST_F(ExportTest, UsageForms) {
    EXPECT_EQ(Run({"export"}).out, kUsage);
    EXPECT_EQ(Run({"export", "a", "b", "c"}).out, kUsage);
    EXPECT_EQ(Run({"export", "--help"}).out, std::string(kUsage) + "\n");
    std::string target = work_.file("out");
    EXPECT_EQ(Run({"export", target, "more"}).out, std::string(kUsage) + "\n");
    EXPECT_FALSE(FileExists(target));
}

TEST_F(ExportTest, WritesRegionsAndEveryRegionsProfileOfBothKinds) {
    std::string target = work_.file("out");
    ToolResult result = Run({"export", target});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "Exporting regions.ini\n"
              "Exporting All Regions, [Administrator]\n"
              "Exporting All Regions, [User]\n"
              "Exporting Unknown Region, [Administrator]\n"
              "Exporting Unknown Region, [User]\n"
              "Exporting Road Warrior, [Administrator]\n"
              "Exporting Road Warrior, [User]\n"
              "Exporting Head Office, [Administrator]\n"
              "Exporting Head Office, [User]\n");
    auto files = Files(target);
    EXPECT_EQ(Names(files),
              (std::vector<std::string>{"All_Regions.ini", "Head_Office.ini", "Road_Warrior.ini", "Unknown_Region.ini",
                                        "regions.ini", "usertemplate/All_Regions.ini", "usertemplate/Head_Office.ini",
                                        "usertemplate/Road_Warrior.ini", "usertemplate/Unknown_Region.ini"}));
    // The files hold what the region and lockdown profile commands export.
    EXPECT_EQ(ReadFile(target + "/regions.ini"), Run({"region", "--export"}).out);
    EXPECT_EQ(ReadFile(target + "/Road_Warrior.ini"),
              Run({"lockdownprofile", "--export", "admin", "Road Warrior"}).out);
    EXPECT_EQ(ReadFile(target + "/usertemplate/Road_Warrior.ini"),
              Run({"lockdownprofile", "--export", "user", "Road Warrior"}).out);
    EXPECT_NE(ReadFile(target + "/Road_Warrior.ini"), ReadFile(target + "/usertemplate/Road_Warrior.ini"));
    // Profiles hold passwords, and evidence keys may be named like one: only
    // their owner may read the files.
    for (const char* name : {"/Road_Warrior.ini", "/usertemplate/Road_Warrior.ini", "/regions.ini"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fs::status(target + name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

// An evidence rule item whose UTF-8 form reaches the 1024 bytes of a
// listing goes out whole, so export and import give it back; the listing
// still shows it cut.
TEST_F(ExportTest, LongEvidenceItemsAreExportedWhole) {
    std::string umlauts;
    for (int i = 0; i < 550; ++i) umlauts += "\xc3\xbc";
    // Each rule as regions.ini holds it, "\," being a comma inside an item.
    const std::string rules[] = {
        std::string(1024, 'a'),
        std::string(2040, 'b'),
        umlauts,
        std::string(1022, 'd') + "\\,x",
    };
    for (const std::string& rule : rules) {
        SCOPED_TRACE(rule.substr(0, 8) + "... of " + std::to_string(rule.size()) + " bytes");
        WriteFile(configFile("regions.ini"),
                  "[Head Office]\nEnableRegion=yes\n[Head Office\\Evidence]\nHost=short," + rule + "\n");
        fs::remove(registry_.machineHive());
        fs::remove(registry_.userHive());
        const std::string target = work_.file("out");
        ASSERT_EQ(Run({"export", target}).status, 0);
        const std::string line = "Host=short," + rule + "\n";
        EXPECT_NE(ReadFile(target + "/regions.ini").find(line), std::string::npos);

        const std::string listing = Run({"region", "--list", "--evidence", "Head Office"}).out;
        EXPECT_EQ(listing.find(rule), std::string::npos) << listing.substr(0, 200);
        EXPECT_NE(listing.find("+\n"), std::string::npos);
        fs::remove_all(target);
    }
}

TEST_F(ExportTest, ProfilesSharedByRegionsAndFilesSharedByProfilesEndAsWrittenInTurn) {
    // "Road Warrior" and "Road_Warrior" are two profiles of one file name:
    // the file holds the profile of the last region that names either.
    std::string regions = ReadFile(configFile("regions.ini"));
    for (const auto& [region, profile] : std::vector<std::pair<std::string, std::string>>{
             {"A1", "Road_Warrior"}, {"A2", "Road Warrior"}, {"A3", "Road_Warrior"}, {"A4", "Head Office"}}) {
        regions += "\n[" + region + "]\nEnableRegion=true\nLockdownProfile=" + profile + "\n\n[" + region +
                   "\\Evidence]\nServerDomain=" + region + ".example.com\n";
    }
    WriteFile(configFile("regions.ini"), regions);
    std::string target = work_.file("out");
    ToolResult result = Run({"export", target});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "Exporting regions.ini\n"
              "Exporting All Regions, [Administrator]\n"
              "Exporting All Regions, [User]\n"
              "Exporting Unknown Region, [Administrator]\n"
              "Exporting Unknown Region, [User]\n"
              "Exporting Road_Warrior, [Administrator]\n"
              "Exporting Road_Warrior, [User]\n"
              "Exporting Road Warrior, [Administrator]\n"
              "Exporting Road Warrior, [User]\n"
              "Exporting Road_Warrior, [Administrator]\n"
              "Exporting Road_Warrior, [User]\n"
              "Exporting Head Office, [Administrator]\n"
              "Exporting Head Office, [User]\n"
              "Exporting Road Warrior, [Administrator]\n"
              "Exporting Road Warrior, [User]\n"
              "Exporting Head Office, [Administrator]\n"
              "Exporting Head Office, [User]\n");
    EXPECT_EQ(ReadFile(target + "/Road_Warrior.ini"),
              Run({"lockdownprofile", "--export", "admin", "Road Warrior"}).out);
    EXPECT_EQ(ReadFile(target + "/usertemplate/Road_Warrior.ini"),
              Run({"lockdownprofile", "--export", "user", "Road Warrior"}).out);
    EXPECT_NE(ReadFile(target + "/Road_Warrior.ini"),
              Run({"lockdownprofile", "--export", "admin", "Road_Warrior"}).out);
    EXPECT_EQ(ReadFile(target + "/Head_Office.ini"), Run({"lockdownprofile", "--export", "admin", "Head Office"}).out);
}

// A region's profile that does not exist was not named by the command: the
// export reports it and leaves its file empty, and still succeeds.
TEST_F(ExportTest, AProfileThatARegionNamesButDoesNotExistIsNoFailure) {
    WriteFile(configFile("regions.ini"), ReadFile(configFile("regions.ini")) +
                                             "\n[Lab]\nEnableRegion=true\nLockdownProfile=Missing\n"
                                             "\n[Lab\\Evidence]\nServerDomain=lab.example.com\n");
    std::string target = work_.file("out");
    ToolResult result = Run({"export", target});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "Error: Lockdown profile not found.\nError: Lockdown profile not found.\n");
    EXPECT_TRUE(FileExists(target + "/Missing.ini"));
    EXPECT_EQ(ReadFile(target + "/Missing.ini"), "");
}

// Files of an earlier export are emptied first, also where they were
// longer than what is written now, and empty ones are written as well.
TEST_F(ExportTest, OverwritesAnExistingExport) {
    std::string target = work_.file("out");
    WriteFile(target + "/usertemplate/Head_Office.ini", "stale\n");
    WriteFile(target + "/Head_Office.ini", std::string(20000, 's') + "\n");
    WriteFile(target + "/Road_Warrior.ini", "");
    WriteFile(target + "/regions.ini", "stale\n");
    ToolResult result = Run({"export", target});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(ReadFile(target + "/regions.ini"), "stale\n");
    EXPECT_EQ(ReadFile(target + "/usertemplate/Head_Office.ini"),
              Run({"lockdownprofile", "--export", "user", "Head Office"}).out);
    EXPECT_EQ(ReadFile(target + "/Head_Office.ini"),
              Run({"lockdownprofile", "--export", "admin", "Head Office"}).out);
    EXPECT_EQ(ReadFile(target + "/Road_Warrior.ini"),
              Run({"lockdownprofile", "--export", "admin", "Road Warrior"}).out);
}

TEST_F(ExportTest, ADirectoryThatCannotBeMadeEndsTheExport) {
    std::string target = work_.file("missing/out");
    ToolResult result = Run({"export", target});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.rfind("Error creating diretory " + target + " (", 0), 0u) << result.out;
    EXPECT_FALSE(FileExists(target));
}

TEST_F(ExportTest, ReservedRegionsAreExportedOnceAndUnsafeProfileNamesNotAtAll) {
    std::string regions = ReadFile(configFile("regions.ini"));
    regions +=
        "\n[All Regions\\Evidence]\nServerDomain=*\n"
        "\n[Escape]\nEnableRegion=true\nLockdownProfile=../../escaped\n"
        "\n[Escape\\Evidence]\nServerDomain=x.example.com\n"
        // Fullwidth full stops and solidi: an ANSI code page that maps them
        // to their ASCII look-alikes makes "../../lookalike" of them.
        "\n[Lookalike]\nEnableRegion=true\n"
        "LockdownProfile=\xef\xbc\x8e\xef\xbc\x8e\xef\xbc\x8f\xef\xbc\x8e\xef\xbc\x8e\xef\xbc\x8flookalike\n"
        "\n[Lookalike\\Evidence]\nServerDomain=y.example.com\n";
    WriteFile(configFile("regions.ini"), regions);
    std::string target = work_.file("deep/er/out");
    fs::create_directories(work_.file("deep/er"));
    ToolResult result = Run({"export", target});
    // A profile that exists but cannot be given a file leaves the export
    // incomplete.
    EXPECT_EQ(result.status, 1);
    size_t first = result.out.find("Exporting All Regions, [Administrator]\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(result.out.find("Exporting All Regions, [Administrator]\n", first + 1), std::string::npos);
    EXPECT_NE(result.out.find("Error: lockdown profile \"../../escaped\" cannot be exported"), std::string::npos)
        << result.out;
    EXPECT_FALSE(FileExists(work_.file("deep/escaped.ini")));
    EXPECT_FALSE(FileExists(work_.file("escaped.ini")));
    // Whatever the code page makes of the look-alikes, no file lands outside
    // the export directory.
    for (const auto& entry : fs::recursive_directory_iterator(work_.file("deep"))) {
        std::string path = entry.path().string();
        EXPECT_TRUE(!entry.is_regular_file() || path.rfind(target + "/", 0) == 0) << path;
    }
    // The other profiles are still exported.
    EXPECT_TRUE(FileExists(target + "/Head_Office.ini"));
}

// A profile file's path may have 258 characters; one more, and that file
// alone is left out, which standard error says: in usertemplate a longer
// name reaches the limit first.
TEST_F(ExportTest, APathOfMoreThan258CharactersIsLeftOut) {
    // The user templates of "Head Office" get 258 characters, of "Road
    // Warrior" 259 and of "Unknown Region" 261.
    const std::string base = work_.path() + "/";
    const std::string target = base + std::string(229 - base.size(), 'd');
    ASSERT_EQ((target + "/usertemplate/Head_Office.ini").size(), 258u);
    ToolResult result = Run({"export", target});
    EXPECT_EQ(result.status, 1);
    const std::string tooLong = " would have a path of 259 characters or more; it was not exported.\n";
    EXPECT_EQ(result.err, "zelconf export: the file of profile Unknown_Region" + tooLong +
                              "zelconf export: the file of profile Road_Warrior" + tooLong);
    EXPECT_EQ(result.out,
              "Exporting regions.ini\n"
              "Exporting All Regions, [Administrator]\n"
              "Exporting All Regions, [User]\n"
              "Exporting Unknown Region, [Administrator]\n"
              "Exporting Road Warrior, [Administrator]\n"
              "Exporting Head Office, [Administrator]\n"
              "Exporting Head Office, [User]\n");
    EXPECT_EQ(Names(Files(target)),
              (std::vector<std::string>{"All_Regions.ini", "Head_Office.ini", "Road_Warrior.ini", "Unknown_Region.ini",
                                        "regions.ini", "usertemplate/All_Regions.ini",
                                        "usertemplate/Head_Office.ini"}));
}

TEST_F(ExportTest, FilesThatCannotBeWrittenWholeAreReported) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    // One page: regions.ini fits, every profile file after it finds the
    // disk full when its text goes out.
    std::string target = work_.file("full");
    fs::create_directories(target);
    if (mount("tmpfs", target.c_str(), "tmpfs", 0, "size=4k") != 0) {
        GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount(path.c_str()); }
    } unmount{target};

    ToolResult result = Run({"export", target});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ReadFile(target + "/regions.ini"), Run({"region", "--export"}).out);
    for (const char* file : {"All_Regions.ini", "usertemplate/All_Regions.ini", "Head_Office.ini",
                             "usertemplate/Head_Office.ini"}) {
        SCOPED_TRACE(file);
        EXPECT_NE(result.out.find("]\nError saving file " + target + "/" + file + "\n"), std::string::npos)
            << result.out;
    }
}

// In a directory that someone else may write, links planted at the names
// of the export must not send what root writes elsewhere: each linked name
// is refused with its message (regions.ini's on standard error), the other
// files are written.
TEST_F(ExportTest, NeverWritesThroughALink) {
    std::string target = work_.file("out");
    std::string elsewhere = work_.file("elsewhere");
    fs::create_directories(target);
    fs::create_directories(elsewhere + "/dir");
    WriteFile(elsewhere + "/regions", "theirs\n");
    WriteFile(elsewhere + "/all", "theirs\n");
    fs::permissions(elsewhere + "/all", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
    fs::create_symlink(elsewhere + "/regions", target + "/regions.ini");
    fs::create_symlink(elsewhere + "/all", target + "/All_Regions.ini");
    fs::create_symlink(elsewhere + "/dir", target + "/usertemplate");

    ToolResult result = Run({"export", target});
    EXPECT_EQ(result.err, "zelconf export: regions.ini could not be written into " + target + "\n");
    EXPECT_EQ(result.out,
              "Error saving file " + target + "/All_Regions.ini\n"
              "Error saving file " + target + "/usertemplate/All_Regions.ini\n"
              "Exporting Unknown Region, [Administrator]\n"
              "Error saving file " + target + "/usertemplate/Unknown_Region.ini\n"
              "Exporting Road Warrior, [Administrator]\n"
              "Error saving file " + target + "/usertemplate/Road_Warrior.ini\n"
              "Exporting Head Office, [Administrator]\n"
              "Error saving file " + target + "/usertemplate/Head_Office.ini\n");
    // The targets are as they were, mode too, and nothing went into the
    // linked directory.
    EXPECT_EQ(ReadFile(elsewhere + "/regions"), "theirs\n");
    EXPECT_EQ(ReadFile(elsewhere + "/all"), "theirs\n");
    EXPECT_EQ(fs::status(elsewhere + "/all").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(fs::is_empty(elsewhere + "/dir"));
    for (const char* name : {"Head_Office.ini", "Road_Warrior.ini", "Unknown_Region.ini"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(target + "/" + name).empty(), false);
        EXPECT_FALSE(fs::is_symlink(target + "/" + name));
    }
}

TEST_F(ExportTest, AProfileNameOutsideAsciiIsNamedAsTheInstallationFindsIt) {
    std::string regions = ReadFile(configFile("regions.ini"));
    size_t at = regions.find("LockdownProfile=Road Warrior");
    ASSERT_NE(at, std::string::npos);
    regions.replace(at, std::string("LockdownProfile=Road Warrior").size(), "LockdownProfile=Z\xc3\xbcrich Road");
    WriteFile(configFile("regions.ini"), regions);
    fs::rename(configFile("Road_Warrior.ini"), configFile("Z\xc3\xbcrich_Road.ini"));
    fs::rename(configFile("usertemplate/Road_Warrior.ini"), configFile("usertemplate/Z\xc3\xbcrich_Road.ini"));

    std::string target = work_.file("out");
    ToolResult result = Run({"export", target});
    EXPECT_NE(result.out.find("Exporting Z\xc3\xbcrich Road, [User]\n"), std::string::npos) << result.out;
    EXPECT_EQ(ReadFile(target + "/Z\xc3\xbcrich_Road.ini").rfind("; Z\xc3\xbcrich Road.ini\n", 0), 0u);
    EXPECT_EQ(ReadFile(target + "/usertemplate/Z\xc3\xbcrich_Road.ini").rfind("; Z\xc3\xbcrich Road.ini\n", 0), 0u);
}

// Export and lockdownprofile, like defaults, stop at a configuration that
// does not load, with the same message, and write nothing.
TEST_F(ExportTest, ALoadFailureIsReportedAndNothingIsWritten) {
    WriteFile(configFile("regions.ini"), "not a section\n");
    std::string target = work_.file("out");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export", target}, std::vector<std::string>{"lockdownprofile", "--list"}}) {
        SCOPED_TRACE(args[0]);
        ToolResult result = Run(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "Error verifying Configuration 2306 - use zelconf import --replace <dir>\n");
    }
    EXPECT_FALSE(FileExists(target));
}

}  // namespace
}  // namespace zeltest
