/*
 * Runs the built tool's defaults command in a copy of the test configuration and compares its exit
 * status and its standard output byte for byte. One table covers the accepted and refused argument
 * forms. The other tests first overwrite module.ini or regions.ini and only then start the tool,
 * because the first run installs what lies in the working directory into the registry that later
 * runs of the same test read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands_fixture.h"

namespace zeltest {
namespace {

// Ends with one newline; the --help form prints one more, which the table adds by hand.
constexpr char kUsage[] = "Usage:  zelconf defaults [--list|--import|--export] <section> <key> [--help]\n";
constexpr char kListHelp[] =
    "Usage zelconf defaults --list <section> <key> [--help]\n"
    "Displays the default values for the zel client.  These are arranged by sections and keys.\n";
constexpr char kExportHelp[] =
    "Usage zelconf defaults --export [--help]\n"
    "This comand exports the entire default configuration.\n";
// Opens the export of the whole configuration only; the export of a single section or key starts
// straight with the section name. The last, empty line belongs to it, so the first section follows
// without a further gap.
constexpr char kHeader[] =
    ";**********************************************************************\n"
    ";**\n"
    ";** MODULE.INI - module information file and fixed UI list strings\n"
    ";**\n"
    ";** This file contains all the configuration information for the\n"
    ";** demand loadable client modules.  Some modules are not supplied with\n"
    ";** this release, but are planned for future releases\n"
    ";**\n"
    ";** Support is included for the following:\n"
    ";**\n"
    ";**  - Transport Drivers\n"
    ";**  - Protocol Drivers\n"
    ";**  - Winstation Drivers\n"
    ";**  - Virtual Drivers\n"
    ";**\n"
    ";** Also included in this file are sections defining the contents of\n"
    ";** various UI lists.\n"
    ";**\n"
    ";***********************************************************************\n"
    "\n";

using DefaultsTest = CommandsTest;

// status: the exit status (1 not found, 2 not understood).
struct DefaultsCase {
    // The words after the program's name, the command itself first.
    std::vector<std::string> args;
    std::string out;
    // Rows that expect success leave it out and get 0.
    int status = 0;
};

TEST_F(DefaultsTest, FormsOfTheCommand) {
    // The spacing differs by form: the list of sections has no empty line at its end, a whole
    // section ends with one, and a single key is printed on the same line as its section, as in
    // "[Network]ProxyPort=8080". An extra word gives the help text with status 2, but with --help
    // among the words the same text comes with 0.
    const DefaultsCase cases[] = {
        {{"defaults"}, kUsage, 2},
        {{"defaults", "--help"}, std::string(kUsage) + "\n"},
        {{"defaults", "--import"}, "", 2},
        {{"defaults", "--bogus"}, "", 2},
        // Sections in the order of their names' hashes.
        {{"defaults", "--list"}, "[Display]\n[Network]\n"},
        {{"defaults", "--export"},
         std::string(kHeader) +
             "[Display]\nColorDepth=24\n\n"
             "[Network]\nProxyHost=proxy.example.com\nProxyPassword=s3cret-proxy\nProxyPort=8080\n\n"},
        // A section is found in any letter case and printed as stored; the
        // listing masks the password, the export keeps it.
        {{"defaults", "--list", "nEtWoRk"},
         "[Network]\nProxyHost=proxy.example.com\nProxyPassword=********\nProxyPort=8080\n\n"},
        {{"defaults", "--export", "Network"},
         "[Network]\nProxyHost=proxy.example.com\nProxyPassword=s3cret-proxy\nProxyPort=8080\n\n"},
        {{"defaults", "--list", "Network", "proxyport"}, "[Network]ProxyPort=8080\n\n"},
        {{"defaults", "--list", "Network", "ProxyPassword"}, "[Network]ProxyPassword=********\n\n"},
        {{"defaults", "--export", "Network", "ProxyPassword"}, "[Network]ProxyPassword=s3cret-proxy\n\n"},
        {{"defaults", "--list", "Nowhere"}, "Section Nowhere not found\n", 1},
        {{"defaults", "--list", "Nowhere", "Key"}, "Section Nowhere not found\n", 1},
        {{"defaults", "--list", "Network", "Missing"}, "Key [Network]Missing not found\n\n", 1},
        {{"defaults", "--list", "--help"}, kListHelp},
        {{"defaults", "--export", "--help"}, kExportHelp},
        {{"defaults", "--list", "Network", "--help"}, kListHelp},
        {{"defaults", "--list", "Network", "ProxyPort", "extra"}, kListHelp, 2},
        {{"defaults", "--export", "Network", "ProxyPort", "extra"}, kExportHelp, 2},
        {{"defaults", "--list", "Network", "--help", "extra"}, kListHelp},
    };
    for (const DefaultsCase& c : cases) {
        // Names the failing row, since the rows share the same expectations below.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ToolResult result = Run(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
    }
}

TEST_F(DefaultsTest, ArgumentBytesAboveAsciiNeverMatchAStoredName) {
    // The hex escape ends at the "r", which is no hex digit; a letter from a to f there would be
    // read as part of it.
    WriteFile(configFile("module.ini"), "[Z\xc3\xbcrich]\nHost=zh.example.com\n");
    // The bytes C3 and BC become the units FFC3 and FFBC, whose UTF-8 forms are EF BF 83 and EF BE
    // BC, while the stored name has the single unit 00FC. The two can't compare equal.
    ToolResult result = Run({"defaults", "--list", "Z\xc3\xbcrich"});
    EXPECT_EQ(result.status, 1);
    // Each byte widens to one unit of 0xFF80 and above, shown again through
    // the ANSI code page.
    EXPECT_EQ(result.out, "Section Z\xef\xbf\x83\xef\xbe\xbcrich not found\n");
    // The section is installed and prints correctly, so the miss above comes from the argument
    // alone.
    EXPECT_EQ(Run({"defaults", "--list"}).out, "[Z\xc3\xbcrich]\n");
}

TEST_F(DefaultsTest, ListingCutsLongValuesAndExportWritesThemWhole) {
    std::string longValue(1500, 'v');
    WriteFile(configFile("module.ini"), "[Long]\nValue=" + longValue + "\n");
    // Of the 1500 characters 1022 are kept and 478 dropped; the "+" that marks the cut is the
    // 1023rd.
    EXPECT_EQ(Run({"defaults", "--list", "Long"}).out, "[Long]\nValue=" + std::string(1022, 'v') + "+\n\n");
    EXPECT_EQ(Run({"defaults", "--export"}).out, std::string(kHeader) + "[Long]\nValue=" + longValue + "\n\n");
}

TEST_F(DefaultsTest, ASectionWithoutValuesIsExportedAsItsNameAndAnEmptyLine) {
    WriteFile(configFile("module.ini"), "[Empty]\n[Full]\nKey=1\n");
    EXPECT_EQ(Run({"defaults", "--export"}).out, std::string(kHeader) + "[Empty]\n\n[Full]\nKey=1\n\n");
}

TEST_F(DefaultsTest, ALoadFailureIsReported) {
    // Text outside any section: regions.ini does not install, and the
    // regions cannot be read.
    WriteFile(configFile("regions.ini"), "not a section\n");
    ToolResult result = Run({"defaults", "--list"});
    EXPECT_EQ(result.status, 1);
    // The intact module.ini doesn't help: one bad file stops the command before it lists anything,
    // and the message goes to standard output.
    EXPECT_EQ(result.out, "Error verifying Configuration 2306 - use zelconf import --replace <dir>\n");
}

}  // namespace
}  // namespace zeltest
