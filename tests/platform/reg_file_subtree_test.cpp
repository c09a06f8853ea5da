// Reading one subtree of a hive file: what it reads is what the whole-file
// reader leaves below that path, and it declines (so that the whole file
// is read) whatever it cannot select safely.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/posix/reg_file.h"
#include "platform/posix/reg_file_subtree.h"

namespace {

// The names below the root, one a level; the root is passed to the readers as a separate argument.
// The expected text and the subtree reader both take this same array, so the two sides are cut at
// the same key.
const std::u16string_view kPath[] = {u"Software", u"Installer"};

// The whole file read, then everything off the path cut away: what the
// subtree reader must give.
std::string PrunedWholeRead(const std::string& text) {
    auto root = HiveKey_createRoot();
    RegFileError error;
    EXPECT_TRUE(RegFile_parse(text, u"HKEY_LOCAL_MACHINE", *root, &error)) << error.line << ": " << error.reason;
    auto pruned = HiveKey_createRoot();
    HiveKey* from = root.get();
    HiveKey* to = pruned.get();
    for (std::u16string_view name : kPath) {
        from = HiveKey_findSubkey(*from, name);
        if (from == nullptr) {
            // The empty string marks a file without the path. It cannot be mistaken for a
            // formatted tree, which begins with the version header even when it has no keys.
            return "";
        }
        bool created = false;
        // Only the name goes across, so an ancestor's values are dropped, such as "v"="ancestor"
        // in the first case. Taking from->name instead of the name in kPath keeps the spelling
        // that the whole reader stored, which the compared text shows.
        to = HiveKey_addSubkey(*to, from->name, &created);
    }
    // The subtree itself, copied whole.
    struct Copy {
        // A static member of a local struct can call itself, which a lambda cannot do simply by
        // its name. Values are copied before subkeys, and the recursion ends at keys without
        // subkeys.
        static void Into(const HiveKey& source, HiveKey& target) {
            for (const auto& value : source.values) HiveKey_setValue(target, value->name, value->type, value->data);
            for (const auto& subkey : source.subkeys) {
                bool created = false;
                Into(*subkey, *HiveKey_addSubkey(target, subkey->name, &created));
            }
        }
    };
    Copy::Into(*from, *to);
    std::string out;
    RegFile_format(*pruned, u"HKEY_LOCAL_MACHINE", out);
    return out;
}

struct SubtreeCase {
    const char* label;
    std::string text;
};

// Must stay above both tables: they build their texts from it, and globals of one file are
// initialized in order of definition. It is also the complete text of a hive without keys.
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";

// Texts the subtree reader has to answer. InstallerX shares its first letters with the path but is
// a sibling, and "Installer]x" is a key name too, as a key line closes at its last bracket. In the
// case of repeated starts X\Z is set to "8", deleted and set to "10", so only "10" may remain.
const SubtreeCase kAnsweredCases[] = {
    {"siblings and ancestors left out",
     kHeader + "[HKEY_LOCAL_MACHINE\\Software]\n\"v\"=\"ancestor\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Installer]\n\"v\"=\"in\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Installer\\Components\\A]\n@=\"/a\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\InstallerX]\n\"v\"=\"sibling\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"v\"=dword:00000001\n\n"},
    {"other spellings of the same keys",
     kHeader + "[HKLM\\SOFTWARE\\installer\\Components]\n\"v\"=\"1\"\n\n"
               "[HKEY_LOCAL_MACHINE\\\\Software\\\\Installer\\\\Components\\\\B\\]\n\"w\"=\"2\"\n\n"
               "  [HKEY_LOCAL_MACHINE\\Software\\Installer\\C]  \n\n"},
    {"a later deletion above the path",
     kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Installer\\Old]\n\"v\"=\"1\"\n\n"
               "[-HKEY_LOCAL_MACHINE\\Software]\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Installer\\New]\n\"v\"=\"2\"\n\n"},
    {"a deletion inside the path",
     kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Installer\\A]\n\n[HKEY_LOCAL_MACHINE\\Software\\Installer\\B]\n\n"
               "[-HKEY_LOCAL_MACHINE\\Software\\Installer\\A]\n\n"},
    {"line ends, comments and continued values",
     "Windows Registry Editor Version 5.00\r\n\r\n; a comment\r\n"
     "[HKEY_LOCAL_MACHINE\\Software\\Installer]\r\n\"bin\"=hex:01,02,\\\r\n  03,04\r\n"
     "\"s\"=\"x\"\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Zed]\r\n\"bin\"=hex:05,\\\r\n  06\r\n"},
    {"key lines that repeat the start of the one before",
     kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Other\\A]\n\"v\"=\"1\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Other\\B]\n\"v\"=\"2\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Installer]\n\"v\"=\"3\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Installer\\X]\n\"v\"=\"4\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Installer\\X\\Y]\n\"v\"=\"5\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\InstallerX]\n\"v\"=\"6\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\InstallerX\\Z]\n\"v\"=\"7\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Installer\\\\X\\Z]\n\"v\"=\"8\"\n\n"
               "[-HKEY_LOCAL_MACHINE\\Software\\Installer\\X\\Y]\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Other\\C]\n\"v\"=\"9\"\n\n"
               "[-HKEY_LOCAL_MACHINE\\Software\\Other]\n\n"
               "[-HKEY_LOCAL_MACHINE\\Software\\Installer\\X\\Z]\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Installer\\X\\Z]\n\"v\"=\"10\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Installer]\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Installer]x]\n\"v\"=\"11\"\n\n"},
    {"no such path", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"v\"=\"1\"\n\n"},
    {"an empty hive", kHeader},
};

class RegFileSubtreeAnswered : public ::testing::TestWithParam<SubtreeCase> {};

// Both trees are compared as formatted text, so names, spelling, order, types and data are all
// checked at once.
TEST_P(RegFileSubtreeAnswered, GivesWhatTheWholeReadLeavesOnThePath) {
    const SubtreeCase& c = GetParam();
    std::string expected = PrunedWholeRead(c.text);
    auto root = HiveKey_createRoot();
    ASSERT_TRUE(RegFile_parseSubtree(c.text, u"HKEY_LOCAL_MACHINE", kPath, *root));
    std::string out;
    RegFile_format(*root, u"HKEY_LOCAL_MACHINE", out);
    // Without the path the expected text is empty, while the subtree reader succeeds and leaves a
    // root without keys, which formats as the header alone.
    EXPECT_EQ(expected.empty() ? kHeader : expected, out);
}

// Parameter names in googletest may hold only letters, digits and underscores, so "UTF-16" becomes
// "UTF_16". Two labels of one table must still differ after this. The cast matters because isalnum
// is undefined for negative char values.
std::string Label(const char* label) {
    std::string name;
    for (const char* p = label; *p; ++p) name.push_back(isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, RegFileSubtreeAnswered, ::testing::ValuesIn(kAnsweredCases),
                         [](const ::testing::TestParamInfo<SubtreeCase>& info) { return Label(info.param.label); });

// Texts that must be left to the whole reader. Some of them it can read, such as the old format or
// a bare CR as line end; others are faulty, and the whole reader is the one to name the line. The
// UTF-16 text needs its explicit length of 4 because it holds a NUL.
const SubtreeCase kDeclinedCases[] = {
    {"a byte-order mark", "\xEF\xBB\xBF" + kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Installer]\n\n"},
    {"UTF-16", std::string("\xFF\xFEW\0", 4)},
    {"the old format", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Installer]\n\n"},
    {"a fault inside the path", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Installer]\n\"v\"=dword:xyz\n\n"},
    {"a key of another root", kHeader + "[HKEY_USERS\\Software]\n\n[HKEY_LOCAL_MACHINE\\Software\\Installer]\n\n"},
    {"a key line without its bracket", kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Other\n\n"},
    {"a value before any key", kHeader + "\"v\"=\"1\"\n[HKEY_LOCAL_MACHINE\\Software\\Installer]\n\n"},
    {"a key line after a bare CR",
     kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Other]\r[HKEY_LOCAL_MACHINE\\Software\\Installer]\n\"v\"=\"1\"\n\n"},
    {"a continued value cut by a key line",
     kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Installer]\n\"v\"=hex:01,\\\n[HKEY_LOCAL_MACHINE\\Software\\B]\n\n"},
};

class RegFileSubtreeDeclined : public ::testing::TestWithParam<SubtreeCase> {};

TEST_P(RegFileSubtreeDeclined, LeavesTheFileToTheWholeReader) {
    auto root = HiveKey_createRoot();
    // Declining is only a return value of false, without an error line or reason. What the tree
    // holds afterwards is not checked.
    EXPECT_FALSE(RegFile_parseSubtree(GetParam().text, u"HKEY_LOCAL_MACHINE", kPath, *root));
}

INSTANTIATE_TEST_SUITE_P(Table, RegFileSubtreeDeclined, ::testing::ValuesIn(kDeclinedCases),
                         [](const ::testing::TestParamInfo<SubtreeCase>& info) { return Label(info.param.label); });

// The expected text is spelled out here because PrunedWholeRead would fail: the whole reader
// refuses dword:xyz wherever it stands.
TEST(RegFileSubtree, AFaultOutsideThePathGoesUnnoticed) {
    const std::string text = kHeader + "[HKEY_LOCAL_MACHINE\\Software\\Installer]\n\"v\"=\"1\"\n\n"
                                       "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"v\"=dword:xyz\n";
    auto root = HiveKey_createRoot();
    ASSERT_TRUE(RegFile_parseSubtree(text, u"HKEY_LOCAL_MACHINE", kPath, *root));
    std::string out;
    RegFile_format(*root, u"HKEY_LOCAL_MACHINE", out);
    // Software gets a block of its own although the file never names it alone: each parent on the
    // way is a key and is written.
    EXPECT_EQ(kHeader + "[HKEY_LOCAL_MACHINE\\Software]\n\n[HKEY_LOCAL_MACHINE\\Software\\Installer]\n\"v\"=\"1\"\n\n",
              out);
}

}  // namespace
