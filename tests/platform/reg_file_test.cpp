// The .reg hive files: every value type and awkward names round-trip byte
// for byte through the registry functions and the file, the written layout
// is the registry editor's, files that the Windows registry editor exports
// (UTF-16LE with byte-order mark) and UTF-8 files read correctly, and a text
// that is not a hive is rejected at the right line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_seams.h"
#include "platform/posix/reg_file.h"
#include "platform/zel_platform.h"
#include "support/test_env.h"

namespace {

using zeltest::Utf16Bytes;

// A stored value's data, to compare with the bytes expected.
std::vector<BYTE> Bytes(std::span<const BYTE> data) { return std::vector<BYTE>(data.begin(), data.end()); }

// Bytes 0, 1, 2 and so on, so that a lost or swapped byte shows in a comparison. Above 256 bytes
// the cast would start again at 0; the largest count used in this file is 195.
std::vector<BYTE> Sequence(size_t count) {
    std::vector<BYTE> bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<BYTE>(i));
    return bytes;
}

// The status is that of the first call that failed, or ERROR_SUCCESS. Type and data mean something
// only in the second case.
struct StoredValue {
    DWORD type = 0;
    std::vector<BYTE> data;
    LSTATUS status = 0;
};

// Opens the key, asks for the size and then reads the data, the usual two calls of
// RegQueryValueExW. A null or empty name asks for the default value.
StoredValue Query(HKEY root, const WCHAR* path, const WCHAR* name) {
    StoredValue value;
    HKEY key = nullptr;
    value.status = RegOpenKeyExW(root, path, 0, KEY_READ, &key);
    if (value.status != ERROR_SUCCESS) {
        // No key was opened, so there is none to close.
        return value;
    }
    DWORD size = 0;
    // With a null data pointer the call reports only the type and the size in bytes.
    value.status = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
    if (value.status == ERROR_SUCCESS) {
        // The two spare bytes keep data() from being null for a value of no bytes, which would
        // turn the second call into another size query. They are not offered to the call, as size
        // still holds the count from the first one.
        value.data.resize(size + 2);
        value.status = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size);
        // Cuts the spare bytes off again, so that the vector compares equal to the expected bytes.
        value.data.resize(size);
    }
    RegCloseKey(key);
    return value;
}

// One value as the registry functions take it and as the file shows it. Both directions are tested
// from the same entry.
struct ValueCase {
    const char* label;
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
    const char* line;  // the value's line(s) in the hive file
};

// The plain forms are used only when they lose nothing. A REG_SZ is quoted when its bytes are
// whole UTF-16 characters closed by one NUL, without an inner NUL or line end; otherwise it falls
// back to hex(1). A REG_DWORD needs exactly four bytes: ab 12 00 00 is dword:000012ab, while the
// two bytes 78 56 become hex(4):78,56. Texts with an inner NUL are given with their length,
// because a literal would otherwise end there.
std::vector<ValueCase> ValueCases() {
    // The wrapping can be counted. "Binary"=hex: takes 13 characters and each byte with its comma
    // 3, so 21 bytes give 76 and the 22nd gives 79, where the line ends. A continued line has 2
    // blanks and 25 bytes, exactly 77. The name of 100 letters is past the limit at once, yet one
    // byte still stands on its first line.
    return {
        {"string", u"Str", REG_SZ, Utf16Bytes(u"C:\\Program Files\\Tarvon\\ZEL Client\\"),
         "\"Str\"=\"C:\\\\Program Files\\\\Tarvon\\\\ZEL Client\\\\\"\n"},
        {"quotes", u"Quote", REG_SZ, Utf16Bytes(u"He said \"hi\" \\\"there\\\""),
         "\"Quote\"=\"He said \\\"hi\\\" \\\\\\\"there\\\\\\\"\"\n"},
        {"non-ASCII", u"Unicode", REG_SZ, Utf16Bytes(u"caf\u00e9 \u00c9t\u00e9 \u4e2d\u6587 \u20ac \U0001F600"),
         "\"Unicode\"=\"caf\xc3\xa9 \xc3\x89t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xe2\x82\xac \xf0\x9f\x98\x80\"\n"},
        {"tab and spaces", u"Space name", REG_SZ, Utf16Bytes(u" lead\tand trail "),
         "\"Space name\"=\" lead\tand trail \"\n"},
        {"empty string", u"Empty", REG_SZ, Utf16Bytes(u""), "\"Empty\"=\"\"\n"},
        {"string of no bytes", u"EmptyNoBytes", REG_SZ, {}, "\"EmptyNoBytes\"=hex(1):\n"},
        {"unterminated string", u"Unterminated", REG_SZ, Utf16Bytes(u"abc", false),
         "\"Unterminated\"=hex(1):61,00,62,00,63,00\n"},
        {"inner NUL", u"EmbeddedNul", REG_SZ, Utf16Bytes(std::u16string_view(u"ab\0cd", 5)),
         "\"EmbeddedNul\"=hex(1):61,00,62,00,00,00,63,00,64,00,00,00\n"},
        {"line ends", u"Newline", REG_SZ, Utf16Bytes(u"line1\r\nline2"),
         "\"Newline\"=hex(1):6c,00,69,00,6e,00,65,00,31,00,0d,00,0a,00,6c,00,69,00,6e,00,\\\n"
         "  65,00,32,00,00,00\n"},
        {"unpaired surrogate", u"Lone", REG_SZ, Utf16Bytes(std::u16string_view(u"a\xD800", 2)),
         "\"Lone\"=hex(1):61,00,00,d8,00,00\n"},
        {"odd size string", u"Odd", REG_SZ, {'a', 0, 'b'}, "\"Odd\"=hex(1):61,00,62\n"},
        {"expandable", u"Expand", REG_EXPAND_SZ, Utf16Bytes(u"%TEMP%\\x"),
         "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,5c,00,78,00,00,00\n"},
        {"multi", u"Multi", REG_MULTI_SZ, Utf16Bytes(std::u16string_view(u"one\0two\0", 8)),
         "\"Multi\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00\n"},
        {"empty multi", u"MultiEmpty", REG_MULTI_SZ, {0, 0, 0, 0}, "\"MultiEmpty\"=hex(7):00,00,00,00\n"},
        {"dword", u"Dword", REG_DWORD, {0xab, 0x12, 0, 0}, "\"Dword\"=dword:000012ab\n"},
        {"dword max", u"DwordMax", REG_DWORD, {0xff, 0xff, 0xff, 0xff}, "\"DwordMax\"=dword:ffffffff\n"},
        {"short dword", u"DwordShort", REG_DWORD, {0x78, 0x56}, "\"DwordShort\"=hex(4):78,56\n"},
        {"dword of no bytes", u"DwordNone", REG_DWORD, {}, "\"DwordNone\"=hex(4):\n"},
        {"big-endian dword", u"DwordBE", REG_DWORD_BIG_ENDIAN, {4, 3, 2, 1}, "\"DwordBE\"=hex(5):04,03,02,01\n"},
        {"qword", u"Qword", REG_QWORD, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11},
         "\"Qword\"=hex(b):88,77,66,55,44,33,22,11\n"},
        {"none", u"None", REG_NONE, {0, 1, 2}, "\"None\"=hex(0):00,01,02\n"},
        {"link", u"Link", REG_LINK, Utf16Bytes(u"x", false), "\"Link\"=hex(6):78,00\n"},
        {"unknown type", u"CustomType", 0x12345, {0, 1}, "\"CustomType\"=hex(12345):00,01\n"},
        {"empty binary", u"BinaryEmpty", REG_BINARY, {}, "\"BinaryEmpty\"=hex:\n"},
        // Wrapped as the registry editor wraps: a line ends after the comma
        // that brings it to 77 characters.
        {"binary", u"Binary", REG_BINARY, Sequence(48),
         "\"Binary\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
         "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,\\\n"
         "  2f\n"},
        {"long name", std::u16string(100, u'N'), REG_BINARY, Sequence(48),
         "\"NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"
         "NNNNNNNNNNNNNNNNNN\"=hex:00,\\\n"
         "  01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,19,\\\n"
         "  1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f\n"},
        {"name with quote and backslash", u"na\"me\\with=eq", REG_SZ, Utf16Bytes(u"odd name"),
         "\"na\\\"me\\\\with=eq\"=\"odd name\"\n"},
        {"name that looks like an escape", u"a\\nb", REG_SZ, Utf16Bytes(u"x"), "\"a\\\\nb\"=\"x\"\n"},
        {"name @", u"@", REG_SZ, Utf16Bytes(u"at"), "\"@\"=\"at\"\n"},
        {"non-ASCII name", u"\u00e9t\u00e9 \u4e2d", REG_DWORD, {1, 0, 0, 0},
         "\"\xc3\xa9t\xc3\xa9 \xe4\xb8\xad\"=dword:00000001\n"},
        {"default value", u"", REG_SZ, Utf16Bytes(u"Default text"), "@=\"Default text\"\n"},
    };
}

// The values are set through the registry functions, written by a commit, compared as text and
// then queried again after a reset.
TEST(RegFileRoundTrip, EveryValueTypeAndNameComesBackByteForByte) {
    zeltest::RegistrySandbox sandbox;
    std::vector<ValueCase> cases = ValueCases();
    HKEY key = nullptr;
    // One call makes both Software and RoundTrip, which is why the expected file has a block for
    // each.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\RoundTrip"), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    for (const ValueCase& c : cases) {
        // The size is counted in bytes, not characters, and includes the closing NUL where the
        // case has one.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, c.name.c_str(), 0, c.type, c.data.data(),
                                                static_cast<DWORD>(c.data.size())))
            << c.label;
    }
    RegCloseKey(key);
    // The file is read right after this, so the commit has to have written it by the time it
    // returns.
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());

    std::string file = zeltest::ReadFile(sandbox.machineHive());
    std::string expected =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\Software]\n\n"
        "[HKEY_LOCAL_MACHINE\\Software\\RoundTrip]\n";
    // Values are expected in the order they were set, not sorted by name as keys are; the default
    // value, set last, therefore stands last.
    for (const ValueCase& c : cases) expected += c.line;
    expected += "\n";
    EXPECT_EQ(expected, file);

    // Without the reset the queries below could be answered from the tree in memory, and the
    // reading of the file would go untested.
    PlatformSeam_resetRegistry();
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.label);
        StoredValue stored = Query(HKEY_LOCAL_MACHINE, WSTR("Software\\RoundTrip"), c.name.c_str());
        // Type and data are not worth comparing when the query failed, so the test stops at the
        // first such case.
        ASSERT_EQ(ERROR_SUCCESS, stored.status);
        EXPECT_EQ(c.type, stored.type);
        EXPECT_EQ(c.data, stored.data);
    }
}

// Keys are made out of order and must come out sorted, each in its own block and a parent before
// its children.
TEST(RegFileRoundTrip, KeysInRegistryOrderParentFirstEveryKeyABlock) {
    zeltest::RegistrySandbox sandbox;
    // The names hold characters that also have a meaning in the file: brackets, an equals sign, a
    // semicolon and a blank at the end. Only A\Child is asked for, but A has to appear as well.
    const WCHAR* paths[] = {WSTR("Software\\Z\\_x"),        WSTR("Software\\Z\\b"),
                            WSTR("Software\\Z\\Br]ack[et"), WSTR("Software\\Z\\A\\Child"),
                            WSTR("Software\\Z\\\u00e9t\u00e9"), WSTR("Software\\Z\\Key With Spaces "),
                            WSTR("Software\\Z\\a=b;c")};
    for (const WCHAR* path : paths) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_USERS, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        RegCloseKey(key);
    }
    ASSERT_EQ(ERROR_SUCCESS, PlatformRegistry_commit());
    // The order is that of the names with their letters in upper case: '_' (0x5F) comes after 'Z'
    // (0x5A), whereas lower-case letters, which start at 0x61, would put it first. Names are
    // written as they are, without escapes, so the blank before the last bracket belongs to the
    // name.
    EXPECT_EQ(
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_USERS\\Software]\n\n"
        "[HKEY_USERS\\Software\\Z]\n\n"
        "[HKEY_USERS\\Software\\Z\\A]\n\n"
        "[HKEY_USERS\\Software\\Z\\A\\Child]\n\n"
        "[HKEY_USERS\\Software\\Z\\a=b;c]\n\n"
        "[HKEY_USERS\\Software\\Z\\b]\n\n"
        "[HKEY_USERS\\Software\\Z\\Br]ack[et]\n\n"
        "[HKEY_USERS\\Software\\Z\\Key With Spaces ]\n\n"
        "[HKEY_USERS\\Software\\Z\\_x]\n\n"
        "[HKEY_USERS\\Software\\Z\\\xc3\xa9t\xc3\xa9]\n\n",
        zeltest::ReadFile(sandbox.usersHive()));
    // Opening the same paths after the reset shows that the names written without escapes are also
    // read back, Br]ack[et up to its last bracket.
    PlatformSeam_resetRegistry();
    for (const WCHAR* path : paths) {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_USERS, path, 0, KEY_READ, &key));
        RegCloseKey(key);
    }
}

// The text written in pieces is the text made whole, cut only between key
// blocks; a write that fails stops the formatting.
TEST(RegFileWrite, PiecesMakeTheWholeTextAndAFailedWriteStopsThem) {
    auto root = HiveKey_createRoot();
    // Forty keys with distinct names, "Key Aa" to "Key Za" and then "Key Ab" to "Key Nb". The
    // binary value grows from 0 to 195 bytes, so the blocks differ in length and the cuts fall at
    // uneven places.
    for (int i = 0; i < 40; ++i) {
        bool created = false;
        HiveKey* key = HiveKey_addSubkey(*root, u"Key " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                                    std::u16string(1, static_cast<char16_t>(u'a' + i / 26)),
                                         &created);
        std::vector<BYTE> data = Utf16Bytes(u"text \"quoted\" \u00e9");
        HiveKey_setValue(*key, u"name", REG_SZ, data);
        HiveKey_setValue(*key, u"bin", REG_BINARY, Sequence(static_cast<size_t>(i) * 5));
    }
    std::string whole;
    RegFile_format(*root, u"HKEY_CURRENT_USER", whole);
    // A size of 1 is reached by any block. The last size is more than the whole text has, so no
    // piece can reach it and everything must come as a single piece.
    for (size_t pieceBytes : {size_t{1}, size_t{100}, size_t{1000}, whole.size() + 1}) {
        SCOPED_TRACE(pieceBytes);
        std::vector<std::string> pieces;
        EXPECT_TRUE(RegFile_formatPieces(*root, u"HKEY_CURRENT_USER", pieceBytes, [&](std::string_view piece) {
            pieces.emplace_back(piece);
            return true;
        }));
        std::string joined;
        for (size_t i = 0; i < pieces.size(); ++i) {
            joined += pieces[i];
            // Each block closes with a blank line, so a piece ending in two line feeds was not cut
            // inside a block.
            EXPECT_EQ("\n\n", pieces[i].substr(pieces[i].size() - 2));
            // Only the last piece may be shorter than asked for, since it takes whatever is left.
            if (i + 1 < pieces.size()) {
                EXPECT_GE(pieces[i].size(), pieceBytes);
            }
        }
        EXPECT_EQ(whole, joined);
    }
    int calls = 0;
    // The callback accepts the first piece and refuses the second. The formatting has to report
    // false and must not call it a third time, though the text has more pieces of this size.
    EXPECT_FALSE(RegFile_formatPieces(*root, u"HKEY_CURRENT_USER", 100, [&](std::string_view) {
        ++calls;
        return calls < 2;
    }));
    EXPECT_EQ(2, calls);
}

// ---- Files of the Windows registry editor -----------------------------

std::string TestData(const char* name) {
    // ZEL_TEST_DATA_DIR has to be defined by the build as a string literal. Making it a
    // std::string first is what allows the parts to be joined with +.
    return zeltest::ReadFile(std::string(ZEL_TEST_DATA_DIR) + "/platform/" + name);
}

// The export is put in place as the hive of HKEY_CURRENT_USER and then looked at only through the
// registry functions, so decoding, parsing and lookup are tested together.
TEST(RegFileImport, RegistryEditorExportInUtf16) {
    zeltest::RegistrySandbox sandbox;
    // The file has to be in place before the first query, which is what makes the registry read
    // it.
    zeltest::WriteFile(sandbox.userHive(), TestData("regedit_export_utf16.reg"));
    const WCHAR* path = WSTR("Software\\RegProbe\\Export");
    // A null name stands for the default value, written as @ in the file. Multi is given with its
    // length of 19 units because it holds NULs; Utf16Bytes adds the last one, which closes the
    // list.
    struct Expected {
        const WCHAR* name;
        DWORD type;
        std::vector<BYTE> data;
    } expected[] = {
        {nullptr, REG_SZ, Utf16Bytes(u"Default text")},
        {WSTR("Binary"), REG_BINARY, Sequence(48)},
        {WSTR("BinaryEmpty"), REG_BINARY, {}},
        {WSTR("CustomType"), 0x12345, {0, 1}},
        {WSTR("Dword"), REG_DWORD, {0xab, 0x12, 0, 0}},
        {WSTR("Expand"), REG_EXPAND_SZ, Utf16Bytes(u"%SystemRoot%\\system32")},
        {WSTR("Multi"), REG_MULTI_SZ, Utf16Bytes(std::u16string_view(u"one\0two \"q\"\0th\\ree\0", 19))},
        {WSTR("na\"me\\with=eq"), REG_SZ, Utf16Bytes(u"odd name")},
        {WSTR("Newline"), REG_SZ, Utf16Bytes(u"line1\r\nline2\ttab")},
        {WSTR("None"), REG_NONE, {0, 1, 2}},
        {WSTR("Quote"), REG_SZ, Utf16Bytes(u"He said \"hi\" \\\"there\\\"")},
        {WSTR("Qword"), REG_QWORD, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {WSTR("Space name"), REG_SZ, Utf16Bytes(u" lead and trail ")},
        {WSTR("Unicode"), REG_SZ, Utf16Bytes(u"caf\u00e9 \u00c9t\u00e9 \u4e2d\u6587 \u20ac \U0001F600")},
        {WSTR("NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"),
         REG_BINARY, Sequence(48)},
    };
    for (const Expected& e : expected) {
        // The name is narrowed unit by unit for the trace only. That works because the names in
        // this table are plain ASCII.
        SCOPED_TRACE(e.name != nullptr ? std::string(e.name, e.name + std::char_traits<char16_t>::length(e.name))
                                       : std::string("@"));
        StoredValue stored = Query(HKEY_CURRENT_USER, path, e.name);
        ASSERT_EQ(ERROR_SUCCESS, stored.status);
        EXPECT_EQ(e.type, stored.type);
        EXPECT_EQ(e.data, stored.data);
    }
    StoredValue child = Query(HKEY_CURRENT_USER, WSTR("Software\\RegProbe\\Export\\A\\Child"), WSTR("v"));
    // The status needs no check of its own: a query that fails leaves the data empty, and that
    // differs from the text expected.
    EXPECT_EQ(Utf16Bytes(u"in child"), child.data);
    // This key has no values, so being able to open it is the only sign that its block was read.
    HKEY empty = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, WSTR("Software\\RegProbe\\Export\\\u00e9t\u00e9"), 0,
                                           KEY_READ, &empty));
    RegCloseKey(empty);
}

// Works on the tree directly, without the registry functions, so a difference can only come from
// the parser or the formatter.
TEST(RegFileImport, RegistryEditorExportIsRewrittenInOurLayout) {
    // The export, read and written again. Against the registry editor's own
    // text (in UTF-8, LF) the differences are ours by design: blocks for the
    // parent keys, `_x` after the letters, and hex(1) for the string with
    // line ends. tests/data/platform/regedit_export_rewritten.reg holds it.
    auto tree = HiveKey_createRoot();
    RegFileError error;
    ASSERT_TRUE(RegFile_parse(TestData("regedit_export_utf16.reg"), u"HKEY_CURRENT_USER", *tree, &error))
        << error.line << ": " << error.reason;
    std::string text;
    RegFile_format(*tree, u"HKEY_CURRENT_USER", text);
    EXPECT_EQ(TestData("regedit_export_rewritten.reg"), text);
    // And what we write reads back as the same text.
    auto again = HiveKey_createRoot();
    // Our own layout has to be a fixed point: reading it and writing it again may change nothing,
    // or a hive would drift each time it is saved.
    ASSERT_TRUE(RegFile_parse(text, u"HKEY_CURRENT_USER", *again, &error));
    std::string second;
    RegFile_format(*again, u"HKEY_CURRENT_USER", second);
    EXPECT_EQ(text, second);
}

TEST(RegFileImport, Utf16AndUtf8WithAndWithoutByteOrderMark) {
    // Three files with the same four values in three encodings. Each has its own key name, so a
    // query cannot be answered by the wrong file.
    struct File {
        const char* name;
        const WCHAR* key;
    } files[] = {
        {"regedit_utf16_bom.reg", WSTR("Software\\RegProbe\\Imp\\V5Utf16")},
        {"utf8_bom.reg", WSTR("Software\\RegProbe\\Imp\\V5Utf8Bom")},
        {"utf8_nobom.reg", WSTR("Software\\RegProbe\\Imp\\V5Utf8NoBom")},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        // A new sandbox for each file, declared inside the loop, so that the hive of one round is
        // gone before the next file is written.
        zeltest::RegistrySandbox sandbox;
        zeltest::WriteFile(sandbox.userHive(), TestData(f.name));
        // A mark or an encoding taken wrongly would show here first: the text mixes characters of
        // one, two and three bytes in UTF-8.
        EXPECT_EQ(Utf16Bytes(u"caf\u00e9 \u00c9t\u00e9 \u4e2d\u6587 \u20ac"), Query(HKEY_CURRENT_USER, f.key, WSTR("Text")).data);
        EXPECT_EQ(Utf16Bytes(u"C:\\Temp\\x"), Query(HKEY_CURRENT_USER, f.key, WSTR("Path")).data);
        EXPECT_EQ(Utf16Bytes(u"a \"b\""), Query(HKEY_CURRENT_USER, f.key, WSTR("Quote")).data);
        EXPECT_EQ((std::vector<BYTE>{0xcd, 0xab, 0, 0}), Query(HKEY_CURRENT_USER, f.key, WSTR("Dword")).data);
    }
}

// ---- The grammar ---------------------------------------------------------

struct AcceptedCase {
    const char* label;
    // What stands below the key line, without its last line end. It may span several lines when
    // the value is continued.
    std::string valueLine;
    DWORD type;
    std::vector<BYTE> data;
};

// Forms that the parser takes although the formatter never writes them.
TEST(RegFileGrammar, AcceptedForms) {
    // Short numbers are filled up, so dword:1 is 01 00 00 00. The type in hex(B) is itself
    // hexadecimal and gives 11, REG_QWORD, and a single byte is accepted for it because the hex
    // form does not check the length against the type.
    const AcceptedCase cases[] = {
        {"blanks around =", "\"v\" = \"x\"", REG_SZ, Utf16Bytes(u"x")},
        {"comment after a string", "\"v\"=\"x\" ; note", REG_SZ, Utf16Bytes(u"x")},
        {"escaped line ends", "\"v\"=\"a\\r\\nb\"", REG_SZ, Utf16Bytes(u"a\r\nb")},
        {"short dword", "\"v\"=dword:1", REG_DWORD, {1, 0, 0, 0}},
        {"dword with blank and capitals", "\"v\"=dword: 0000ABCD", REG_DWORD, {0xcd, 0xab, 0, 0}},
        {"hex with blanks and capitals", "\"v\"=hex: 0A, 0B,0c ", REG_BINARY, {0x0a, 0x0b, 0x0c}},
        {"continuation with comments", "\"v\"=hex:01,\\ ;c\n  02,\\;c\n  03", REG_BINARY, {1, 2, 3}},
        {"hex type in capitals", "\"v\"=hex(B):01", REG_QWORD, {1}},
        {"CR LF line ends", "\"v\"=hex:01,\\\r\n  02\r", REG_BINARY, {1, 2}},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case also passes over both kinds of comment line and a key line with a backslash
        // before its bracket, which must lead to K and not to a key with an empty name below it.
        std::string text = "Windows Registry Editor Version 5.00\n\n; comment\n# comment\n[HKEY_LOCAL_MACHINE\\K\\]\n" +
                           c.valueLine + "\n\n";
        auto tree = HiveKey_createRoot();
        RegFileError error;
        ASSERT_TRUE(RegFile_parse(text, u"HKEY_LOCAL_MACHINE", *tree, &error)) << error.line << ": " << error.reason;
        // The file says K and "v", the lookups ask for k and V: key names and value names are
        // found without regard to case.
        HiveKey* key = HiveKey_findSubkey(*tree, u"k");
        ASSERT_NE(nullptr, key);
        HiveValue* value = HiveKey_findValue(*key, u"V");
        ASSERT_NE(nullptr, value);
        EXPECT_EQ(c.type, value->type);
        EXPECT_EQ(c.data, Bytes(value->data));
    }
}

// Blocks are applied in file order to one tree. Doomed goes together with its subkey Sub, and the
// last block, spelled in lower case, continues the key A made earlier instead of adding a second
// one.
TEST(RegFileGrammar, DeletionsAndRepeatedBlocks) {
    std::string text =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKLM\\A\\Doomed\\Sub]\n\"x\"=\"1\"\n\n"
        "[HKEY_LOCAL_MACHINE\\A]\n\"gone\"=\"1\"\n\"kept\"=\"1\"\n\n"
        "[-HKEY_LOCAL_MACHINE\\A\\Doomed]\n\n"
        "[HKEY_LOCAL_MACHINE\\a]\n\"gone\"=-\n\"KEPT\"=\"2\"\n\n";
    auto tree = HiveKey_createRoot();
    RegFileError error;
    ASSERT_TRUE(RegFile_parse(text, u"HKEY_LOCAL_MACHINE", *tree, &error)) << error.line << ": " << error.reason;
    HiveKey* a = HiveKey_findSubkey(*tree, u"A");
    ASSERT_NE(nullptr, a);
    EXPECT_TRUE(a->subkeys.empty());
    ASSERT_EQ(1u, a->values.size());
    // Writing "KEPT" replaces the data of the existing value but leaves the name as first spelled.
    EXPECT_EQ(u"kept", a->values[0]->name);
    EXPECT_EQ(Utf16Bytes(u"2"), Bytes(a->values[0]->data));
}

// The line counts from 1 and names the place where the reader gives up. It is 0 when the fault
// belongs to the file as a whole, as with half a UTF-16 character.
struct RejectedCase {
    const char* label;
    std::string text;
    size_t line;
};

TEST(RegFileGrammar, RejectedAtTheFirstFaultyLine) {
    const std::string header = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n";
    const RejectedCase cases[] = {
        {"no header", "[HKEY_LOCAL_MACHINE\\K]\n", 1},
        {"old header in lower case", "regedit4\n\n[HKEY_LOCAL_MACHINE\\K]\n", 1},
        {"unknown escape", header + "\"v\"=\"a\\qb\"\n", 4},
        {"continuation without comma", header + "\"v\"=hex:01\\\n  02\n", 4},
        {"header in lower case", "windows registry editor version 5.00\n", 1},
        {"another root", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n", 3},
        {"no closing bracket", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K\n", 3},
        {"text after a key", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K] x\n", 3},
        {"value before any key", "Windows Registry Editor Version 5.00\n\"v\"=\"x\"\n", 2},
        {"nine-digit dword", header + "\"v\"=dword:123456789\n", 4},
        {"0x dword", header + "\"v\"=dword:0x10\n", 4},
        {"upper-case keyword", header + "\"v\"=DWORD:00000001\n", 4},
        {"str form", header + "\"v\"=str(2):\"x\"\n", 4},
        {"unquoted name", header + "v=\"x\"\n", 4},
        {"no equals", header + "\"v\" \"x\"\n", 4},
        {"unterminated string", header + "\"v\"=\"x\n", 4},
        {"unterminated name", header + "\"v=\"x\n", 4},
        {"text after a string", header + "\"v\"=\"x\" y\n", 4},
        {"bad hex byte", header + "\"v\"=hex:01,zz\n", 4},
        {"hex bytes without comma", header + "\"v\"=hex:01 02\n", 4},
        {"continuation at the end", header + "\"v\"=hex:01,\\\n", 4},
        {"bad line in a continuation", header + "\"v\"=hex:01,\\\n  02,\\\n  xx\n", 6},
        {"a key name too long", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" +
                                    std::string(256, 'k') + "]\n", 3},
        {"invalid UTF-8", header + "\"v\"=\"\xc3\x28\"\n", 4},
        {"overlong UTF-8", header + "\"v\"=\"\xc0\xaf\"\n", 4},
        {"encoded surrogate", header + "\"v\"=\"\xed\xa0\x80\"\n", 4},
        {"half a UTF-16 character", "\xff\xfe" "W\0i\0n", 0},
    };
    for (const RejectedCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new tree for each case, as a refused text may already have added keys before the
        // fault.
        auto tree = HiveKey_createRoot();
        RegFileError error;
        EXPECT_FALSE(RegFile_parse(c.text, u"HKEY_LOCAL_MACHINE", *tree, &error));
        EXPECT_EQ(c.line, error.line) << error.reason;
    }
    // The registry editor's import test file holds forms that Windows skips;
    // a hive holding them is not ours to rewrite.
    auto tree = HiveKey_createRoot();
    RegFileError error;
    EXPECT_FALSE(RegFile_parse(TestData("regedit_features_utf16.reg"), u"HKEY_CURRENT_USER", *tree, &error));
    EXPECT_EQ(9u, error.line) << error.reason;  // "DwordTooLong"=dword:123456789
}

// The registry editor's import test file: each value line that Wine's
// registry editor skipped or stored otherwise (its import_results) is
// refused at its own line, and without them the file reads as it read.
TEST(RegFileRead, TheImportTestFileAgreesLineByLineWithTheRegistryEditor) {
    std::string raw = TestData("regedit_features_utf16.reg");
    ASSERT_GE(raw.size(), 2u);
    std::vector<std::u16string> lines(1);
    // Starts behind the two bytes of the byte-order mark and takes two bytes a unit, low byte
    // first.
    for (size_t i = 2; i + 1 < raw.size(); i += 2) {
        // The casts to unsigned char are needed where char is signed: a byte from 0x80 up would
        // otherwise be extended with ones and spoil the other half of the unit.
        auto unit =
            static_cast<char16_t>(static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8));
        lines.back().push_back(unit);
        // The line feed, and a CR before it, stays with its line. Joining the lines again
        // therefore gives the original text unit for unit.
        if (unit == u'\n') lines.emplace_back();
    }
    // Puts the byte-order mark back and writes the lines that are not in the list. The indexes are
    // those of the original file and count from 0.
    auto fileWithout = [&lines](const std::vector<size_t>& dropped) {
        std::string file = "\xff\xfe";
        for (size_t i = 0; i < lines.size(); ++i) {
            if (std::find(dropped.begin(), dropped.end(), i) != dropped.end()) continue;
            for (char16_t unit : lines[i]) {
                file.push_back(static_cast<char>(unit & 0xFF));
                file.push_back(static_cast<char>(unit >> 8));
            }
        }
        return file;
    };
    // The names include their closing quote, so the search by beginning cannot stop at a longer
    // name that starts the same.
    const std::u16string skipped[] = {
        u"\"DwordTooLong\"", u"\"BinSpaces\"",    u"\"EscTab\"",     u"\"EscUnknown\"",      u"\"Str2\"",
        u"\"BinSp2\"",       u"\"DwordUpperKw\"", u"\"HexUpperKw\"", u"\"DwordNineDigits\"", u"\"Dword0x\""};
    std::vector<size_t> at;
    for (const std::u16string& name : skipped) {
        auto line =
            std::find_if(lines.begin(), lines.end(), [&name](const std::u16string& l) { return l.starts_with(name); });
        // A name missing from the file would otherwise give an index past the last line, and the
        // loop below would test nothing.
        ASSERT_NE(lines.end(), line);
        at.push_back(static_cast<size_t>(line - lines.begin()));
    }
    for (size_t k = 0; k < at.size(); ++k) {
        SCOPED_TRACE(k);
        std::vector<size_t> others = at;
        // All lines of the list are dropped except number k, which is then the only fault left.
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(k));
        auto tree = HiveKey_createRoot();
        RegFileError error;
        EXPECT_FALSE(RegFile_parse(fileWithout(others), u"HKEY_CURRENT_USER", *tree, &error));
        // The reader counts lines in the shortened file, so the lines dropped above the fault have
        // to be subtracted. With the fault at index 10 and two dropped lines before it, the
        // expected line is 10 + 1 - 2 = 9.
        size_t removedBefore =
            static_cast<size_t>(std::count_if(others.begin(), others.end(), [&](size_t i) { return i < at[k]; }));
        EXPECT_EQ(at[k] + 1 - removedBefore, error.line) << error.reason;
    }
    auto tree = HiveKey_createRoot();
    RegFileError error;
    ASSERT_TRUE(RegFile_parse(fileWithout(at), u"HKEY_CURRENT_USER", *tree, &error))
        << error.line << ": " << error.reason;
    std::u16string_view path[] = {u"Software", u"RegProbe", u"Imp", u"Feat"};
    HiveKey* feat = HiveKey_findPath(*tree, std::span<const std::u16string_view>(path));
    ASSERT_NE(nullptr, feat);
    // The values Wine stored, less the two whose escapes it dropped.
    std::vector<std::u16string> names;
    for (const auto& value : feat->values) names.emplace_back(value->name);
    // Sorted so that the comparison depends on which values exist and not on their order; the
    // empty name of the default value comes first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(
        (std::vector<std::u16string>{u"", u"BinSp1", u"BinSp3", u"BinSp4", u"BinSp5", u"BinUpper", u"ContComment",
                                     u"Custom", u"DwordShort", u"DwordSpace", u"DwordUpper", u"EscNL", u"Expand",
                                     u"ExpandWrapped", u"Multi", u"Qword", u"Spaces", u"TrailingComment", u"Typed5"}),
        names);
    // A sample of the values whose spelling in the file is unusual, checked down to the bytes and
    // not only by name.
    struct Stored {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    } stored[] = {
        {u"EscNL", REG_SZ, Utf16Bytes(u"a\nb")},
        {u"ContComment", REG_BINARY, {1, 2, 3}},
        {u"ExpandWrapped", REG_EXPAND_SZ, Utf16Bytes(u"%TEMP%")},
        {u"BinSp4", REG_BINARY, {1, 2}},
        {u"DwordSpace", REG_DWORD, {1, 0, 0, 0}},
        {u"TrailingComment", REG_SZ, Utf16Bytes(u"v")},
    };
    for (const Stored& s : stored) {
        HiveValue* value = HiveKey_findValue(*feat, s.name);
        ASSERT_NE(nullptr, value);
        EXPECT_EQ(s.type, value->type);
        EXPECT_EQ(s.data, Bytes(value->data));
    }
    // The lookups return null for what is not there: the value and the key that the file names
    // must not be left in the tree.
    EXPECT_EQ(nullptr, HiveKey_findValue(*feat, u"ToDelete"));
    EXPECT_EQ(nullptr, HiveKey_findSubkey(*feat, u"Doomed"));
}

// ---- Reading as the registry editor reads ---------------------------------

// Valid UTF-8 to UTF-16LE with a byte-order mark, written apart from the
// reader so that the two forms of a case are decoded independently.
std::string Utf16FileOf(std::string_view utf8) {
    // The text has to be complete, valid UTF-8, since the bytes after a lead byte are taken
    // without a check. Cases with broken bytes are therefore marked to run in the byte form only.
    std::string out = "\xff\xfe";
    auto unit = [&out](uint32_t value) {
        out.push_back(static_cast<char>(value & 0xFF));
        out.push_back(static_cast<char>(value >> 8));
    };
    for (size_t i = 0; i < utf8.size();) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length, and the mask keeps its payload bits. For c3 a9 the
        // length is 2 and the mask 0x1F, so c3 gives 3, and 3 << 6 joined with 0x29 is 0xE9.
        size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        uint32_t point = length == 1 ? byte : byte & (0x3Fu >> (length - 1));
        for (size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        // Points above the 16-bit range need two units. U+1F600 less 0x10000 is 0xF600: its upper
        // bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
        if (point >= 0x10000) {
            unit(0xD800 + ((point - 0x10000) >> 10));
            unit(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            unit(point);
        }
        i += length;
    }
    return out;
}

// The tree as text: each key below the root as [path], then its values in
// order as "name" type: bytes. Non-ASCII name characters show as \x{...}.
std::string DumpTree(const HiveKey& key, const std::string& path = "") {
    auto name = [](std::u16string_view text) {
        std::string out;
        for (char16_t unit : text) {
            // Leaves 0x7F out too, which is a control character. Line ends and surrogates show as
            // numbers, so the dump keeps one line for each value.
            if (unit >= 0x20 && unit < 0x7F) {
                out.push_back(static_cast<char>(unit));
            } else {
                char hex[16];
                std::snprintf(hex, sizeof hex, "\\x{%x}", static_cast<unsigned>(unit));
                out += hex;
            }
        }
        return out;
    };
    std::string out;
    // The root has no path and gets no line of its own, but values stored directly in it are still
    // printed, at the top.
    if (!path.empty()) out += "[" + path + "]\n";
    for (const auto& value : key.values) {
        out += "\"" + name(value->name) + "\" " + std::to_string(value->type) + ":";
        for (BYTE byte : value->data) {
            // Exactly a blank, two digits and the closing NUL.
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", byte);
            out += hex;
        }
        out += "\n";
    }
    for (const auto& subkey : key.subkeys) {
        // The backslash is left out below the root, so that paths begin with the name of a key.
        out += DumpTree(*subkey, (path.empty() ? "" : path + "\\") + name(subkey->name));
    }
    return out;
}

// Which encodings a case is run in. Bytes outside UTF-8 and the ANSI form of REGEDIT4 exist only
// as bytes, while the refusal of REGEDIT4 in UTF-16 can be shown only there.
enum class Forms { both, bytesOnly, utf16Only };

// A case is either read or refused: with a tree the line is not looked at, and with a null tree
// the line must be given.
struct ReadCase {
    const char* label;
    std::string text;  // UTF-8, or the ANSI code page's bytes
    const char* tree;  // the tree it gives, or nullptr when refused
    size_t line = 0;   // where it is refused
    Forms forms = Forms::both;
};

const std::string kV5 = "Windows Registry Editor Version 5.00\n\n";
// Built from kV5, so it has to stay below it, as globals of a file are initialized in order of
// definition.
const std::string kKey = kV5 + "[HKEY_LOCAL_MACHINE\\K]\n";  // values start at line 4
const std::string kR4 = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n";

// The count is in repetitions, not bytes: 255 times a character of two bytes gives 510 bytes.
std::string Repeated(std::string_view text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += text;
    return out;
}

// A tree's text kept for the life of the test program, for a case's tree.
const char* TreeText(std::string text) {
    // The strings are held by pointer because the vector moves its elements when it grows. A short
    // std::string keeps its characters inside itself, so moving it would leave the returned
    // c_str() dangling.
    static std::vector<std::unique_ptr<std::string>> kept;
    kept.push_back(std::make_unique<std::string>(std::move(text)));
    return kept.back()->c_str();
}

std::vector<ReadCase> ReadCases() {
    // Limits are in UTF-16 units: 255 two-byte characters are 510 bytes but fit a key name, while
    // 128 characters of two units make 256 and do not. A value name may have 16383. In REGEDIT4
    // the bytes of hex(2) and hex(7) are text to be converted: c3 and a9 on different lines still
    // form one character, stored as e9 00. Other types, and all types in version 5.00, keep their
    // bytes as written.
    return {
        // Quoted texts and their escapes.
        {"escaped backslash and quote", kKey + "\"v\"=\"a\\\\b\\\"c\"\n",
         "[K]\n\"v\" 1: 61 00 5c 00 62 00 22 00 63 00 00 00\n"},
        {"escaped line ends", kKey + "\"v\"=\"a\\nb\\rc\"\n", "[K]\n\"v\" 1: 61 00 0a 00 62 00 0d 00 63 00 00 00\n"},
        {"escapes in a name", kKey + "\"n\\\\\\\"m\"=\"\"\n", "[K]\n\"n\\\"m\" 1: 00 00\n"},
        {"default value and non-ASCII", kKey + "@=\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\"\n",
         "[K]\n\"\" 1: e9 00 2d 4e 3d d8 00 de 00 00\n"},
        {"escape \\0", kKey + "\"v\"=\"a\\0\"\n", nullptr, 4},
        {"escape \\t", kKey + "\"v\"=\"a\\tb\"\n", nullptr, 4},
        {"unknown escape in a name", kKey + "\"a\\qb\"=\"x\"\n", nullptr, 4},
        {"backslash before the line end", kKey + "\"v\"=\"abc\\\n", nullptr, 4},
        {"a NUL character", kKey + std::string("\"v\"=\"a\0b\"\n", 10), nullptr, 4},
        // Numbers and every hex form.
        {"dwords", kKey + "\"a\"=dword:0000000a\n\"b\"=dword:1\n\"c\"=dword:FFFFFFFF\n",
         "[K]\n\"a\" 4: 0a 00 00 00\n\"b\" 4: 01 00 00 00\n\"c\" 4: ff ff ff ff\n"},
        {"every hex(N) form",
         kKey + "\"b\"=hex:01,ff\n\"0\"=hex(0):00\n\"1\"=hex(1):61,00,00,00\n\"2\"=hex(2):25,00,00,00\n"
                "\"3\"=hex(3):\n\"4\"=hex(4):78,56\n\"5\"=hex(5):01,02,03,04\n\"6\"=hex(6):78,00\n"
                "\"7\"=hex(7):61,00,00,00,00,00\n\"8\"=hex(8):08\n\"9\"=hex(9):09\n\"a\"=hex(a):0a\n"
                "\"b2\"=hex(b):88,77,66,55,44,33,22,11\n\"x\"=hex(12345):aB\n",
         "[K]\n\"b\" 3: 01 ff\n\"0\" 0: 00\n\"1\" 1: 61 00 00 00\n\"2\" 2: 25 00 00 00\n\"3\" 3:\n\"4\" 4: 78 56\n"
         "\"5\" 5: 01 02 03 04\n\"6\" 6: 78 00\n\"7\" 7: 61 00 00 00 00 00\n\"8\" 8: 08\n\"9\" 9: 09\n"
         "\"a\" 10: 0a\n\"b2\" 11: 88 77 66 55 44 33 22 11\n\"x\" 74565: ab\n"},
        {"blank before a comma", kKey + "\"v\"=hex:01 ,02\n", nullptr, 4},
        {"blanks after commas and at the end", kKey + "\"v\"=hex: 01, 02 \n", "[K]\n\"v\" 3: 01 02\n"},
        // Continued values.
        {"continued value", kKey + "\"v\"=hex:01,\\\n  02,\\ ; note\n03\n", "[K]\n\"v\" 3: 01 02 03\n"},
        {"blank line inside a continued value", kKey + "\"v\"=hex(2):41,00,\\\n\n  42,00,00,00\n\"w\"=\"x\"\n",
         "[K]\n\"v\" 2: 41 00 42 00 00 00\n\"w\" 1: 78 00 00 00\n"},
        {"comment lines inside a continued value",
         kKey + "\"v\"=hex(2):41,00,\\\r\n; one\r\n  # two\r\n\r\n  42,00,00,00\r\n",
         "[K]\n\"v\" 2: 41 00 42 00 00 00\n"},
        {"blank before the backslash", kKey + "\"v\"=hex:01, \\\n02\n", "[K]\n\"v\" 3: 01 02\n"},
        {"a new value after a blank line", kKey + "\"v\"=hex(2):41,00,\\\n\n\"w\"=\"x\"\n", nullptr, 6},
        {"a key after a comment line", kKey + "\"v\"=hex:01,\\\n; c\n[HKEY_LOCAL_MACHINE\\K2]\n", nullptr, 6},
        {"a default value after the backslash", kKey + "\"v\"=hex:01,\\\n@=\"x\"\n", nullptr, 5},
        {"a byte split across lines", kKey + "\"v\"=hex:6c,00,7\\\n5,00\n", nullptr, 4},
        {"a backslash without its comma", kKey + "\"v\"=hex:6c,00\\\n  01\n", nullptr, 4},
        {"a blank and a backslash without comma", kKey + "\"v\"=hex:01 \\\n  02\n", nullptr, 4},
        {"a backslash before any byte", kKey + "\"v\"=hex:\\\n  01\n", nullptr, 4},
        {"a line of only a backslash", kKey + "\"v\"=hex:01,\\\n  \\\n  02\n", nullptr, 5},
        {"a backslash line after a blank", kKey + "\"v\"=hex:01,\\\n\n\\\n02\n", nullptr, 6},
        {"a continuation that is not hex", kKey + "\"v\"=hex:01,\\\n  zz\n", nullptr, 5},
        {"the file ends inside a continued value", kKey + "\"v\"=hex:01,\\\n\n; c\n", nullptr, 4},
        // Line ends.
        {"bare CR line ends",
         "Windows Registry Editor Version 5.00\r\r[HKEY_LOCAL_MACHINE\\K]\r\"v\"=hex:01,\\\r  02\r\"w\"=\"x\"\r",
         "[K]\n\"v\" 3: 01 02\n\"w\" 1: 78 00 00 00\n"},
        {"mixed line ends",
         "Windows Registry Editor Version 5.00\r\n\n[HKEY_LOCAL_MACHINE\\K]\r\"v\"=dword:2\n\r\n\"w\"=\"x\"\r",
         "[K]\n\"v\" 4: 02 00 00 00\n\"w\" 1: 78 00 00 00\n"},
        {"a fault counted over CR, LF and CR LF lines",
         "Windows Registry Editor Version 5.00\r\r\n[HKEY_LOCAL_MACHINE\\K]\n\r\"v\"=dword:x\r\n", nullptr, 5},
        // REGEDIT4: ANSI text, and ANSI bytes in hex(2) and hex(7).
        {"REGEDIT4 strings and hex data",
         kR4 + "\"s\"=\"caf\xc3\xa9\"\n\"e\"=hex(2):25,54,4d,50,25,00\n\"m\"=hex(7):61,00,62,00,00\n"
               "\"b\"=hex:01,02\n\"d\"=dword:10\n\"1\"=hex(1):61,00\n",
         "[K]\n\"s\" 1: 63 00 61 00 66 00 e9 00 00 00\n\"e\" 2: 25 00 54 00 4d 00 50 00 25 00 00 00\n"
         "\"m\" 7: 61 00 00 00 62 00 00 00 00 00\n\"b\" 3: 01 02\n\"d\" 4: 10 00 00 00\n\"1\" 1: 61 00\n",
         0, Forms::bytesOnly},
        {"REGEDIT4 multi-byte characters in continued hex(2)",
         "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"e\"=hex(2):c3,\\\r\n\r\n  a9,e4,b8,ad,00\r\n\"n\"=hex(7):\r\n",
         "[K]\n\"e\" 2: e9 00 2d 4e 00 00\n\"n\" 7:\n", 0, Forms::bytesOnly},
        {"REGEDIT4 after a UTF-8 byte-order mark and blanks",
         "\xef\xbb\xbf \tREGEDIT4 \n" + kR4.substr(9) + "\"s\"=\"\xc3\xa9\"\n", "[K]\n\"s\" 1: e9 00 00 00\n", 0,
         Forms::bytesOnly},
        {"REGEDIT4 text not in the code page", kR4 + "\"s\"=\"caf\xe9\"\n", nullptr, 4, Forms::bytesOnly},
        {"REGEDIT4 hex(7) not in the code page", kR4 + "\"v\"=dword:1\n\"m\"=hex(7):61,00,\\\n  e9,00,00\n", nullptr, 5,
         Forms::bytesOnly},
        {"REGEDIT4 in UTF-16", kR4, nullptr, 1, Forms::utf16Only},
        {"5.00 text not UTF-8", kKey + "\"s\"=\"caf\xe9\"\n", nullptr, 4, Forms::bytesOnly},
        {"5.00 hex(2) is UTF-16 bytes as they stand", kKey + "\"e\"=hex(2):c3,a9\n", "[K]\n\"e\" 2: c3 a9\n"},
        // Deletions.
        {"deletions",
         kV5 + "[HKEY_LOCAL_MACHINE\\A\\Doomed\\Sub]\n\"x\"=\"1\"\n\n[HKEY_LOCAL_MACHINE\\A]\n\"gone\"=dword:1\n"
               "\"kept\"=dword:2\n\"back\"=dword:3\n\n[-HKEY_LOCAL_MACHINE\\A\\Doomed]\n[-HKEY_LOCAL_"
               "MACHINE\\A\\Missing]\n\n"
               "[HKLM\\a\\]\n\"gone\"=-\n\"back\"=- ; again below\n\"absent\"=-\n\"BACK\"=dword:4\n",
         "[A]\n\"kept\" 4: 02 00 00 00\n\"BACK\" 4: 04 00 00 00\n"},
        // Key lines that repeat the start of the one before.
        {"key lines sharing their start",
         kV5 + "[HKEY_LOCAL_MACHINE\\A\\Region 0000]\n\"v\"=dword:1\n[HKEY_LOCAL_MACHINE\\A\\Region 00001\\E]\n"
               "\"v\"=dword:2\n[HKEY_LOCAL_MACHINE\\A\\Region 0000\\E]\n\"v\"=dword:3\n[HKEY_LOCAL_MACHINE\\A]\n"
               "\"v\"=dword:4\n[HKEY_LOCAL_MACHINE\\A\\\\Region 0000\\]\n\"w\"=dword:5\n"
               "[HKEY_LOCAL_MACHINE\\A\\region 0000\\e\\F]\n\"v\"=dword:6\n",
         "[A]\n\"v\" 4: 04 00 00 00\n[A\\Region 0000]\n\"v\" 4: 01 00 00 00\n\"w\" 4: 05 00 00 00\n"
         "[A\\Region 0000\\E]\n\"v\" 4: 03 00 00 00\n[A\\Region 0000\\E\\F]\n\"v\" 4: 06 00 00 00\n"
         "[A\\Region 00001]\n[A\\Region 00001\\E]\n\"v\" 4: 02 00 00 00\n"},
        {"a key line after the deletion of the keys the one before led to",
         kV5 + "[HKEY_LOCAL_MACHINE\\A\\B\\C]\n\"v\"=dword:1\n[-HKEY_LOCAL_MACHINE\\A\\B]\n"
               "[HKEY_LOCAL_MACHINE\\A\\B\\C\\D]\n\"v\"=dword:2\n[-HKEY_LOCAL_MACHINE\\A\\B\\C\\D]\n"
               "[HKEY_LOCAL_MACHINE\\A\\B\\C]\n\"w\"=dword:3\n",
         "[A]\n[A\\B]\n[A\\B\\C]\n\"w\" 4: 03 00 00 00\n"},
        {"a fault after the names shared with the line before",
         kV5 + "[HKEY_LOCAL_MACHINE\\A\\B]\n[HKEY_LOCAL_MACHINE\\A\\B\\" + std::string(256, 'k') + "]\n", nullptr, 4},
        {"a value under a deletion", kV5 + "[HKEY_LOCAL_MACHINE\\K]\n\n[-HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"x\"\n",
         nullptr, 6},
        {"a value under the deletion of a missing key", kV5 + "[-HKEY_LOCAL_MACHINE\\K]\n\"v\"=-\n", nullptr, 4},
        {"the deletion of the root", kV5 + "[-HKEY_LOCAL_MACHINE]\n", nullptr, 3},
        // Key lines that spell the root otherwise than the one before.
        {"the root spelled anew from line to line",
         kV5 + "[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:1\n[HKLM\\A\\B]\n\"v\"=dword:2\n[hkey_local_machine\\A\\C]\n"
               "[HKEY_LOCAL_MACHINE]\n\"r\"=dword:3\n[HKEY_LOCAL_MACHINE\\A\\D]\n",
         "\"r\" 4: 03 00 00 00\n[A]\n\"v\" 4: 01 00 00 00\n[A\\B]\n\"v\" 4: 02 00 00 00\n[A\\C]\n[A\\D]\n"},
        {"another root after this one", kV5 + "[HKEY_LOCAL_MACHINE\\A]\n[HKEY_LOCAL_MACHINX\\A]\n", nullptr, 4},
        {"a root that starts as this one", kV5 + "[HKEY_LOCAL_MACHINE\\A]\n[HKEY_LOCAL_MACHINE2\\A]\n", nullptr, 4},
        {"no root after this one", kV5 + "[HKEY_LOCAL_MACHINE\\A]\n[\\A]\n", nullptr, 4},
        {"an empty key line after a key", kV5 + "[HKEY_LOCAL_MACHINE\\A]\n[]\n", nullptr, 4},
        // Names are measured in UTF-16 units, not in the bytes of the file.
        {"a key name of 255 characters of two bytes", kV5 + "[HKEY_LOCAL_MACHINE\\" + Repeated("\xc3\xa9", 255) + "]\n",
         TreeText("[" + Repeated("\\x{e9}", 255) + "]\n")},
        {"a key name of 256 characters of two bytes", kV5 + "[HKEY_LOCAL_MACHINE\\" + Repeated("\xc3\xa9", 256) + "]\n",
         nullptr, 3},
        {"a key name of 128 characters of two units", kV5 + "[HKEY_LOCAL_MACHINE\\" + Repeated("\xf0\x9f\x98\x80", 128) + "]\n",
         nullptr, 3},
        {"a value name of 16383 characters of two bytes",
         kKey + "\"" + Repeated("\xc3\xa9", 16383) + "\"=\"x\"\n",
         TreeText("[K]\n\"" + Repeated("\\x{e9}", 16383) + "\" 1: 78 00 00 00\n"), 0, Forms::bytesOnly},
        {"a value name of 16384 characters of two bytes",
         kKey + "\"" + Repeated("\xc3\xa9", 16384) + "\"=\"x\"\n", nullptr, 4, Forms::bytesOnly},
        // A quoted text is looked for within its line only.
        {"an unclosed text before a quote on the next line", kKey + "\"v\"=\"abc\n\"w\"=\"x\"\n", nullptr, 4},
        {"an unclosed name before a quote on the next line", kKey + "\"abc\n\"w\"=\"x\"\n", nullptr, 4},
    };
}

TEST(RegFileRead, TableOfTextsInUtf8AndUtf16) {
    for (const ReadCase& c : ReadCases()) {
        for (bool utf16 : {false, true}) {
            // Skips the encoding that the case cannot be written in, so each case runs once or
            // twice.
            if ((utf16 && c.forms == Forms::bytesOnly) || (!utf16 && c.forms == Forms::utf16Only)) continue;
            SCOPED_TRACE(std::string(c.label) + (utf16 ? " (UTF-16)" : " (UTF-8)"));
            auto tree = HiveKey_createRoot();
            RegFileError error;
            bool read = RegFile_parse(utf16 ? Utf16FileOf(c.text) : c.text, u"HKEY_LOCAL_MACHINE", *tree, &error);
            if (c.tree != nullptr) {
                EXPECT_TRUE(read) << error.line << ": " << error.reason;
                // After a refusal the tree may be half filled, so an empty text is compared in its
                // place; the reason has been printed above.
                EXPECT_EQ(c.tree, read ? DumpTree(*tree) : "");
            } else {
                EXPECT_FALSE(read);
                EXPECT_EQ(c.line, error.line) << error.reason;
            }
        }
    }
}

// The reader decodes the file in pieces of 64 KiB ending at a line feed.
// Each text of the table, after a long comment line that puts the end of
// the first piece at each of its lines in turn, reads as it reads alone.
TEST(RegFileRead, TableOfTextsAcrossTheReadersPieces) {
    // Has to be the piece size of the reader. With another value the test would still pass, but
    // the cuts would no longer fall at the lines of the case.
    constexpr size_t kPiece = 64 * 1024;
    for (const ReadCase& c : ReadCases()) {
        size_t firstEnd = c.text.find_first_of("\r\n");
        ASSERT_NE(std::string::npos, firstEnd) << c.label;
        // A CR LF after the first line is one line end of two bytes. Splitting it would leave the
        // LF as an extra empty line and shift the expected numbers.
        firstEnd += c.text.compare(firstEnd, 2, "\r\n") == 0 ? 2 : 1;
        // The version line has to remain first in the file, so the filling is put after it and not
        // in front.
        const std::string first = c.text.substr(0, firstEnd);
        const std::string rest = c.text.substr(firstEnd);
        for (size_t feed = rest.find('\n'); feed != std::string::npos; feed = rest.find('\n', feed + 1)) {
            for (bool utf16 : {false, true}) {
                if ((utf16 && c.forms == Forms::bytesOnly) || (!utf16 && c.forms == Forms::utf16Only)) continue;
                SCOPED_TRACE(std::string(c.label) + " cut at " + std::to_string(feed) + (utf16 ? " (UTF-16)" : ""));
                // In UTF-16 a piece is counted in bytes after the byte-order mark.
                size_t unitsBefore = (utf16 ? kPiece / 2 - 1 : kPiece) - first.size() - feed;
                // The 2 stands for the semicolon and the line feed, so that the whole comment line
                // has the length counted above.
                std::string padded = first + ";" + std::string(unitsBefore - 2, 'p') + "\n" + rest;
                // A long last line, so that the next piece takes the whole
                // room of the first one.
                if (padded.back() == '\n' || padded.back() == '\r') padded += ";" + std::string(kPiece, 'q') + "\n";
                auto tree = HiveKey_createRoot();
                RegFileError error;
                bool read = RegFile_parse(utf16 ? Utf16FileOf(padded) : padded, u"HKEY_LOCAL_MACHINE", *tree, &error);
                if (c.tree != nullptr) {
                    EXPECT_TRUE(read) << error.line << ": " << error.reason;
                    EXPECT_EQ(c.tree, read ? DumpTree(*tree) : "");
                } else {
                    EXPECT_FALSE(read);
                    EXPECT_EQ(c.line > 1 ? c.line + 1 : c.line, error.line) << error.reason;
                }
            }
        }
    }
}

// A text fault (a byte that is not text, a NUL) is named before a grammar
// fault on an earlier line, also when the two lie in different pieces.
TEST(RegFileRead, ATextFaultIsNamedBeforeAGrammarFaultAboveIt) {
    // Longer than a piece of 65536 bytes, so what follows it cannot be in the same piece as what
    // stands before it.
    const std::string far = ";" + std::string(70000, 'p') + "\n";
    const struct {
        const char* label;
        std::string text;
        size_t line;
    } cases[] = {
        {"not UTF-8 in the next piece", kKey + "\"v\"=dword:x\n" + far + "\"s\"=\"caf\xe9\"\n", 6},
        {"a NUL in the next piece", kKey + "\"v\"=dword:x\n" + far + std::string("\"s\"=\"a\0\"\n", 8), 6},
        {"not UTF-8 in the same piece", kKey + "\"v\"=dword:x\n\"s\"=\"caf\xe9\"\n", 5},
        {"the grammar fault alone", kKey + "\"v\"=dword:x\n" + far + "\"s\"=\"cafe\"\n", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto tree = HiveKey_createRoot();
        RegFileError error;
        EXPECT_FALSE(RegFile_parse(c.text, u"HKEY_LOCAL_MACHINE", *tree, &error));
        EXPECT_EQ(c.line, error.line) << error.reason;
    }
}

// A UTF-16LE file of exactly these units, paired or not.
std::string Utf16FileOfUnits(std::u16string_view units) {
    // Copies the units without decoding, which makes it possible to write a lone surrogate;
    // Utf16FileOf cannot be used for that as it starts from valid UTF-8.
    std::string out = "\xff\xfe";
    for (char16_t unit : units) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}

// Texts, names and key paths are scanned several units at a time: what
// ends, escapes or breaks them is found at every place of them, in texts
// shorter and longer than a scan's step, in both forms of the file.
TEST(RegFileRead, WhatEndsOrBreaksAnEntryIsFoundAtEveryPlace) {
    // Each special piece as the file spells it and as the reader must store it. The lengths differ
    // between the two, up to four bytes for two units, so positions in the file and in the result
    // drift apart.
    const struct {
        std::string text;  // as the file holds it
        std::u16string meaning;
    } pieces[] = {
        {"\\\"", u"\""}, {"\\\\", u"\\"}, {"\\n", u"\n"}, {"\xc3\xa9", u"\xE9"}, {"\xf0\x9f\x98\x80", u"\xD83D\xDE00"},
    };
    std::string file = kKey;
    struct Expected {
        std::u16string name;
        std::u16string text;
    };
    std::vector<Expected> expected;
    size_t count = 0;
    // For each length up to 33 the piece is put at every place, and once left out, when at equals
    // length. That makes 1 + 2 + ... + 34 = 595 values in a single file.
    for (size_t length = 0; length <= 33; ++length) {
        for (size_t at = 0; at <= length; ++at) {
            const auto& piece = pieces[count % std::size(pieces)];
            // A name holds no line end.
            const size_t namePieces[] = {0, 1, 3, 4};
            const auto& namePiece = pieces[namePieces[count % std::size(namePieces)]];
            // The name: a number, then a piece, then a run as long as the text.
            std::string number = std::to_string(count++);
            std::u16string name(number.begin(), number.end());
            name += namePiece.meaning + std::u16string(length, u'n');
            // For length 3 and place 1 this is t, the piece and u. The file line below has to be
            // built by the same rule, with the piece's file spelling in place of its meaning.
            std::u16string text = std::u16string(at, u't') + (at < length ? piece.meaning : u"") +
                                  std::u16string(at < length ? length - at - 1 : 0, u'u');
            file += "\"" + number + namePiece.text + std::string(length, 'n') + "\"=\"" + std::string(at, 't') +
                    (at < length ? piece.text : "") + std::string(at < length ? length - at - 1 : 0, 'u') + "\"\n";
            expected.push_back({name, text});
        }
    }
    for (bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16" : "UTF-8");
        auto tree = HiveKey_createRoot();
        RegFileError error;
        ASSERT_TRUE(RegFile_parse(utf16 ? Utf16FileOf(file) : file, u"HKEY_LOCAL_MACHINE", *tree, &error))
            << error.line << ": " << error.reason;
        const HiveKey* key = HiveKey_findSubkey(*tree, u"K");
        ASSERT_NE(nullptr, key);
        // Has to stop the test on a difference, since the loop below uses the same index for both
        // lists.
        ASSERT_EQ(expected.size(), key->values.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(expected[i].name, key->values[i]->name) << i;
            EXPECT_EQ(Utf16Bytes(expected[i].text), Bytes(key->values[i]->data)) << i;
        }
    }

    // One fault a file, at every place of a long line.
    struct Fault {
        std::string text;
        // Set for bytes that are not valid UTF-8, which Utf16FileOf cannot turn into units.
        bool utf8Only;
        size_t line;
    };
    std::vector<Fault> faults;
    // The letters before and after always add up to 24, so the length stays the same and only the
    // place of the fault moves.
    for (size_t at = 0; at < 24; ++at) {
        const std::string before(at, 'a');
        const std::string after(24 - at, 'b');
        // The escapes themselves are known, but the line ends they stand for may not be in a value
        // name.
        faults.push_back({kKey + "\"" + before + "\\n" + after + "\"=\"x\"\n", false, 4});
        faults.push_back({kKey + "\"" + before + "\\r" + after + "\"=\"x\"\n", false, 4});
        // The NUL is added as a string of one character, because in a plain literal it would end
        // the text.
        faults.push_back({kKey + "\"v\"=\"" + before + std::string(1, '\0') + after + "\"\n", false, 4});
        faults.push_back({kKey + "\"v\"=dword:1\n\"w\"=\"" + before + "\xe9" + after + "\"\n", true, 5});
        faults.push_back({kKey + "\"v\"=\"" + before + "\xed\xa0\x80" + after + "\"\n", true, 4});
        faults.push_back({kKey + "\"v\"=\"" + before + "\\q" + after + "\"\n", false, 4});
    }
    for (const Fault& fault : faults) {
        for (bool utf16 : {false, true}) {
            if (utf16 && fault.utf8Only) continue;
            SCOPED_TRACE(fault.text + (utf16 ? " (UTF-16)" : ""));
            auto tree = HiveKey_createRoot();
            RegFileError error;
            EXPECT_FALSE(RegFile_parse(utf16 ? Utf16FileOf(fault.text) : fault.text, u"HKEY_LOCAL_MACHINE", *tree, &error));
            EXPECT_EQ(fault.line, error.line) << error.reason;
        }
    }

    // UTF-16 units that no name may hold, in a key name and a value name.
    const std::u16string header = u"Windows Registry Editor Version 5.00\n\n";
    // Half a surrogate pair of either kind. The first needs a high one before it, the second a low
    // one after it, and neither gets its partner at any place of the name.
    for (std::u16string_view unit : {std::u16string_view(u"\xDC00"), std::u16string_view(u"\xD800")}) {
        for (size_t at = 0; at < 20; ++at) {
            SCOPED_TRACE(at);
            // Always 20 units, with the lone one at each place from first to last.
            std::u16string name = std::u16string(at, u'a') + std::u16string(unit) + std::u16string(19 - at, u'b');
            auto tree = HiveKey_createRoot();
            RegFileError error;
            EXPECT_FALSE(RegFile_parse(Utf16FileOfUnits(header + u"[HKEY_LOCAL_MACHINE\\K\\" + name + u"]\n"),
                                       u"HKEY_LOCAL_MACHINE", *tree, &error));
            EXPECT_EQ(3u, error.line);
            // The reason is compared as well as the line, so that a refusal for another cause does
            // not pass for this one.
            EXPECT_STREQ("a key name holds a character a key name cannot hold", error.reason);
            // The first parse may have left keys behind, so the second begins with an empty tree.
            tree = HiveKey_createRoot();
            EXPECT_FALSE(RegFile_parse(Utf16FileOfUnits(header + u"[HKEY_LOCAL_MACHINE\\K]\n\"" + name + u"\"=\"x\"\n"),
                                       u"HKEY_LOCAL_MACHINE", *tree, &error));
            EXPECT_EQ(4u, error.line);
            EXPECT_STREQ("a value name holds a character a value name cannot hold", error.reason);
        }
    }

    // Key paths that differ from the one before at every place: each line
    // leads to its own key, also when it shares all but one unit with the
    // line before, and a name differing only in case leads to the same key.
    const std::string base = "Region Identification With A Long Name";
    // The digits after dword: are read as hexadecimal, so a place of 16 has to be written as 10.
    auto hex = [](size_t number) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%zx", number);
        return std::string(digits);
    };
    std::string keys = kV5;
    // One key for each place of the name, 38 in all. Neighbouring lines differ only in where the #
    // stands, and as base has no # itself, no two names are equal.
    for (size_t at = 0; at < base.size(); ++at) {
        std::string name = base;
        name[at] = '#';
        keys += "[HKEY_LOCAL_MACHINE\\Base\\" + name + "\\Sub]\n\"v\"=dword:" + hex(at) + "\n";
    }
    // The second pass goes backwards over the same names in upper case, so each line has to find a
    // key made in the first pass. Counting from size() down to 1 and using at - 1 avoids an
    // unsigned index going below 0.
    for (size_t at = base.size(); at > 0; --at) {
        std::string name = base;
        name[at - 1] = '#';
        for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        keys += "[HKEY_LOCAL_MACHINE\\Base\\" + name + "]\n\"w\"=dword:" + hex(at - 1) + "\n";
    }
    for (bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16" : "UTF-8");
        auto tree = HiveKey_createRoot();
        RegFileError error;
        ASSERT_TRUE(RegFile_parse(utf16 ? Utf16FileOf(keys) : keys, u"HKEY_LOCAL_MACHINE", *tree, &error))
            << error.line << ": " << error.reason;
        const HiveKey* parent = HiveKey_findSubkey(*tree, u"Base");
        ASSERT_NE(nullptr, parent);
        // Exactly one subkey for each place: a second one for the upper-case spelling would double
        // the count.
        ASSERT_EQ(base.size(), parent->subkeys.size());
        for (size_t at = 0; at < base.size(); ++at) {
            std::u16string name(base.begin(), base.end());
            name[at] = u'#';
            const HiveKey* key = HiveKey_findSubkey(*parent, name);
            ASSERT_NE(nullptr, key) << at;
            // The key keeps the spelling of the line that made it, not that of the later
            // upper-case line.
            EXPECT_EQ(name, key->name);
            // The place is below 256, so it fits in the first byte of the dword and the other
            // three are 0.
            const std::vector<BYTE> number = {static_cast<BYTE>(at), 0, 0, 0};
            // The key itself has only "w" from the second pass and its subkey Sub only "v" from
            // the first. Both hold the same number, so a line that led to the wrong key would
            // show.
            ASSERT_EQ(1u, key->values.size()) << at;
            EXPECT_EQ(number, Bytes(key->values[0]->data)) << at;
            ASSERT_EQ(1u, key->subkeys.size()) << at;
            ASSERT_EQ(1u, key->subkeys[0]->values.size()) << at;
            EXPECT_EQ(number, Bytes(key->subkeys[0]->values[0]->data)) << at;
        }
    }
}

TEST(RegFileRead, Regedit4IsWrittenBackInTheVersion5Form) {
    auto tree = HiveKey_createRoot();
    RegFileError error;
    ASSERT_TRUE(RegFile_parse(kR4 + "\"s\"=\"caf\xc3\xa9\"\n\"e\"=hex(2):25,54,25,00\n", u"HKEY_LOCAL_MACHINE", *tree,
                              &error))
        << error.line << ": " << error.reason;
    std::string text;
    RegFile_format(*tree, u"HKEY_LOCAL_MACHINE", text);
    // The ANSI bytes 25 54 25 00 were widened when read, so hex(2) now has two bytes a character.
    // Nothing in the tree records the old format, and the file comes back with the version 5
    // header.
    EXPECT_EQ(kKey + "\"s\"=\"caf\xc3\xa9\"\n\"e\"=hex(2):25,00,54,00,25,00,00,00\n\n", text);
}

TEST(RegFileRead, ARefusedHiveIsNamedAtItsLineAndNotWrittenOver) {
    zeltest::RegistrySandbox sandbox;
    const std::string corrupt = kKey + "\"v\"=hex(2):41,00,\\\n\n\"w\"=\"x\"\n";
    zeltest::WriteFile(sandbox.machineHive(), corrupt);
    // Capturing has to start before the first registry call, which is the one that reads the hive
    // and prints the message.
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    // The call that needs the hive fails as a whole, so there is no key handle to close
    // afterwards.
    EXPECT_EQ(ERROR_BADDB, RegCreateKeyExW(HKEY_LOCAL_MACHINE, WSTR("Software\\New"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, nullptr));
    // Its result is not looked at; what counts is that a commit after the refusal leaves the file
    // alone, which the last line checks.
    PlatformRegistry_commit();
    // Compared as a whole, so the message has to appear exactly once, even though two calls were
    // made.
    EXPECT_EQ(sandbox.machineHive() +
                  ":6: corrupt registry hive: a continued value is followed by a new entry instead of more bytes\n",
              testing::internal::GetCapturedStderr());
    // The same bytes as before: writing an empty or partial tree here would destroy what the user
    // could still repair by hand.
    EXPECT_EQ(corrupt, zeltest::ReadFile(sandbox.machineHive()));
}

TEST(RegFileGrammar, EmptyFileIsAnEmptyHive) {
    for (const char* text : {"", "\xef\xbb\xbf", "\xff\xfe", "Windows Registry Editor Version 5.00\r\n"}) {
        auto tree = HiveKey_createRoot();
        RegFileError error;
        EXPECT_TRUE(RegFile_parse(text, u"HKEY_LOCAL_MACHINE", *tree, &error));
        EXPECT_TRUE(tree->subkeys.empty());
    }
}

}  // namespace
