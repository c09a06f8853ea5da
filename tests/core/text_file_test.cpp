/*
 * Runs the INI file load from disk to dictionary and checks its result number, the recorded thread
 * message and who holds the outputs afterwards. Most tests write a file into a temporary
 * directory, or take one from the test data, and load it through LoadedFile, which clears the
 * thread's message first and releases the outputs at its end. Two tests make the allocations fail
 * one after the other until the operation succeeds. The last groups call the steps below the load
 * directly: reading a stream whole, and converting text between the narrow and the wide form.
 */
#include "core/text_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "thread_message.h"

namespace {

using coretest::ExpectedMessage;
using coretest::Narrow;
using coretest::ThreadMessage;
using coretest::Wide;
using coretest::WString;

const std::string kDataDir = std::string(ZEL_TEST_DATA_DIR) + "/core/";

// The outcome of IniDocument_load, released whatever it was.
struct LoadedFile {
    IniDocument* document = nullptr;
    WCHAR* text = nullptr;
    int32_t result = -1;

    LoadedFile(const std::string& directory, const std::string& fileName) {
        // Without this, a message left by an earlier load on the same thread could pass for the
        // message of this one.
        ZELClientError_clearThreadErrorMessage();
        const WString wideDirectory = Wide(directory);
        const WString wideName = Wide(fileName);
        text = reinterpret_cast<WCHAR*>(&text);  // must be reset on every path
        result = IniDocument_load(wideDirectory.c_str(), wideName.c_str(), &document, &text);
    }
    // Runs after failed loads too, since a failed parse gives no text but still leaves a document
    // to be released.
    ~LoadedFile() { IniDocument_release(&document, &text); }
    // A copy would release the same document and text a second time.
    LoadedFile(const LoadedFile&) = delete;
    LoadedFile& operator=(const LoadedFile&) = delete;

    // Looks a value up in two steps: the document maps a section name to a dictionary, and that
    // one maps the key to its text. A missing section and a missing key give different marks, so a
    // failed comparison tells which step missed. Narrow turns characters outside ASCII into
    // question marks, so this suits ASCII values only.
    std::string value(const WCHAR* section, const WCHAR* key) const {
        const DictEntry* sectionEntry = Dictionary_find(document, NameHash(section), section);
        if (sectionEntry == nullptr) {
            return "<no section>";
        }
        const DictEntry* keyEntry =
            Dictionary_find(static_cast<const Dictionary*>(sectionEntry->value), NameHash(key), key);
        return keyEntry != nullptr ? Narrow(static_cast<const WCHAR*>(keyEntry->value)) : "<no key>";
    }
};

// An INI text of exactly size bytes: one section whose only value pads it.
std::string IniOfSize(size_t size) {
    // These 6 bytes are the smallest size possible; for a smaller one the subtraction below would
    // wrap around. A size of 4096 gives a value of 4090 letters.
    const std::string head = "[S]\nk=";
    return head + std::string(size - head.size(), 'x');
}

TEST(TextFileTest, LoadsAcrossTheReadSteps) {
    zeltest::TempDir dir;
    // Size 6 gives an empty value. The others lie on and next to multiples of 4096, where a read
    // in steps could lose or repeat a byte, and 65537 lies just past 65536.
    for (size_t size : {size_t{6}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{8192}, size_t{65537}}) {
        SCOPED_TRACE(size);
        zeltest::WriteFile(dir.file("a.ini"), IniOfSize(size));
        LoadedFile loaded(dir.path() + "/", "a.ini");
        ASSERT_EQ(loaded.result, 0);
        ASSERT_NE(loaded.text, nullptr);
        // The file says S and k; the other case here shows that names are found whatever their
        // case.
        EXPECT_EQ(loaded.value(WSTR("s"), WSTR("K")), std::string(size - 6, 'x'));
        // The text is ASCII, so its length in characters equals the file's size in bytes.
        EXPECT_EQ(loaded.document->textLength, size);
    }
}

TEST(TextFileTest, TheSizeLimitAppliesToTheContentAsRead) {
    zeltest::TempDir dir;
    {
        // The largest content accepted is one byte below the limit. Its value is 6 bytes shorter
        // for the head, hence the limit minus 7.
        zeltest::WriteFile(dir.file("below.ini"), IniOfSize(TEXT_FILE_SIZE_LIMIT - 1));
        LoadedFile loaded(dir.path() + "/", "below.ini");
        EXPECT_EQ(loaded.result, 0);
        EXPECT_EQ(loaded.value(WSTR("S"), WSTR("k")).size(), TEXT_FILE_SIZE_LIMIT - 7);
    }
    // The limit itself is already too large, and the message carries the same number for each of
    // these sizes.
    for (size_t size : {size_t{TEXT_FILE_SIZE_LIMIT}, size_t{TEXT_FILE_SIZE_LIMIT + 1}, size_t{12000000}}) {
        SCOPED_TRACE(size);
        zeltest::WriteFile(dir.file("large.ini"), IniOfSize(size));
        LoadedFile loaded(dir.path() + "/", "large.ini");
        EXPECT_EQ(loaded.result, 2301);
        EXPECT_EQ(loaded.text, nullptr);
        EXPECT_EQ(loaded.document, nullptr);
        EXPECT_EQ(ThreadMessage(2301), ExpectedMessage(2301, ERROR_INT(10240)));
    }
}

struct LoadCase {
    const char* label;
    std::string file;  // in the test data directory
    int32_t result;
    std::string message;  // expected thread's message; "<none>" for none
};

TEST(TextFileTest, LoadsFilesAsAnsiText) {
    const WString bomLine = WSTR("\uFEFF[Region A]");
    const LoadCase cases[] = {
        // No byte-order mark is recognised: its character starts the first
        // line, which then lies outside any section.
        {"UTF-8 byte-order mark", "utf8_bom.ini", 2311, ExpectedMessage(2311, ERROR_WCSTRING(bomLine.c_str()))},
        // In this build the ANSI code page is UTF-8, where FF FE cannot be
        // decoded at all. The number is that of a failed decoding; the
        // message says the file is not text and names it.
        {"UTF-16 byte-order mark", "utf16le_bom.ini", 2302,
         ExpectedMessage(2302, ERROR_STRING((kDataDir + "utf16le_bom.ini").c_str()))},
        {"bytes invalid in the code page", "invalid_utf8.ini", 2302,
         ExpectedMessage(2302, ERROR_STRING((kDataDir + "invalid_utf8.ini").c_str()))},
        {"decoding stops at a NUL byte", "embedded_nul.ini", 0, "<none>"},
        {"CR LF file with UTF-8 text", "regions_crlf.ini", 0, "<none>"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.label);
        LoadedFile loaded(kDataDir, c.file);
        EXPECT_EQ(loaded.result, c.result);
        // For the files that load, the expected mark for no message holds because LoadedFile
        // cleared the thread's message before the load.
        EXPECT_EQ(ThreadMessage(c.result), c.message);
        if (c.result == 0) {
            EXPECT_NE(loaded.text, nullptr);
        } else {
            EXPECT_EQ(loaded.text, nullptr);
        }
    }
}

TEST(TextFileTest, DecodedTextReachesTheDocument) {
    LoadedFile loaded(kDataDir, "regions_crlf.ini");
    ASSERT_EQ(loaded.result, 0);
    // The two sections looked up below are both direct entries of the document: a backslash in a
    // section name makes no nested dictionary.
    EXPECT_EQ(Dictionary_count(loaded.document), 2u);
    EXPECT_EQ(loaded.value(WSTR("region a"), WSTR("ENABLEREGION")), "true");
    EXPECT_EQ(loaded.value(WSTR("Region A\\Evidence"), WSTR("DNSSuffix")), "corp.example,*.corp.example");
    const DictEntry* section = Dictionary_find(loaded.document, NameHash(WSTR("Region A")), WSTR("Region A"));
    ASSERT_NE(section, nullptr);
    const DictEntry* description = Dictionary_find(static_cast<const Dictionary*>(section->value),
                                                   NameHash(WSTR("Description")), WSTR("Description"));
    ASSERT_NE(description, nullptr);
    // Compared as wide text, because value() would turn the dash and the accented letter into
    // question marks.
    EXPECT_EQ(WString(static_cast<const WCHAR*>(description->value)), WSTR("Head office \u2014 Caf\u00e9"));

    LoadedFile withNul(kDataDir, "embedded_nul.ini");
    ASSERT_EQ(withNul.result, 0);
    EXPECT_EQ(Dictionary_count(withNul.document), 1u);
    EXPECT_EQ(withNul.value(WSTR("S"), WSTR("k")), "v");
}

// The load reads ASCII bytes by a path of its own; whatever the bytes,
// the text it gives must be the one the general decoding gives: the bytes
// up to the first NUL, as UTF-8. Other bytes and NULs are put on both
// sides of each 16-byte block boundary, and at the file's end.
TEST(TextFileTest, AsciiAndOtherBytesDecodeAsTheGeneralDecodingDoes) {
    // Tails with a NUL inside are built with an explicit length, since a plain literal would end
    // at the NUL. They include an invalid byte behind a NUL, which must not matter, and sequences
    // that are invalid or broken off, which must fail the load.
    const std::string tails[] = {"",
                                 "\xC3\xA9",
                                 "\xE2\x80\x94 dash",
                                 "\xF0\x9F\x98\x80",
                                 std::string("\0x", 2),
                                 std::string("\xC3\xA9\0x", 4),
                                 std::string("\0\xC3\xA9", 3),
                                 std::string("\0\xFF", 2),
                                 "\xFF",
                                 "\xC3",
                                 "\r\nj=w\r",
                                 "\x7F"};
    zeltest::TempDir dir;
    // The plain head has 6 bytes, so runs of 9, 10 and 11 start the tail at offsets 15, 16 and 17,
    // and runs of 25, 26 and 27 at 31, 32 and 33. The head with a byte-order mark has 9 bytes and
    // shifts all of these by three.
    for (const size_t run : {0, 1, 9, 10, 11, 25, 26, 27, 4096}) {
        for (const std::string& tail : tails) {
            for (const std::string& head : {std::string("[S]\nk="), std::string("\xEF\xBB\xBF[S]\nk=")}) {
                const std::string bytes = head + std::string(run, 'a') + tail;
                SCOPED_TRACE(testing::Message() << "run " << run << ", tail " << testing::PrintToString(tail)
                                                << ", head " << head.size());
                zeltest::WriteFile(dir.file("mixed.ini"), bytes);
                LoadedFile loaded(dir.path() + "/", "mixed.ini");

                // strlen stops at the first NUL, so this keeps just the bytes the load is expected
                // to decode.
                const std::string decoded = bytes.substr(0, std::strlen(bytes.c_str()));
                // The reference decoding. It gives none for invalid UTF-8, and then the load has
                // to fail with 2302 and must not have made a document.
                WCHAR* expected = Text_toWide(decoded.c_str(), CP_UTF8);
                if (expected == nullptr) {
                    EXPECT_EQ(loaded.result, 2302);
                    EXPECT_EQ(loaded.document, nullptr);
                    continue;
                }
                const WString expectedText(expected);
                // The parse takes a writable, terminated text, so the model gets a buffer of its
                // own, which stays in scope until the model is destroyed.
                std::vector<WCHAR> writable(expectedText.begin(), expectedText.end());
                writable.push_back(0);
                Memory_free(expected);
                IniDocument* model = nullptr;
                const int32_t modelResult = IniDocument_parse(&model, writable.data());
                // The parse itself may fail, as it does when the byte-order mark puts the first
                // line outside any section. The load must then give the same number.
                EXPECT_EQ(loaded.result, modelResult);
                // Also holds after a failed parse, which leaves its document in place; only a
                // failure before the parse leaves none.
                ASSERT_NE(loaded.document, nullptr);
                EXPECT_EQ(loaded.document->textLength, expectedText.size());
                if (modelResult == 0) {
                    // The sections are compared only after a successful parse, where S and k must
                    // exist.
                    const DictEntry* section = Dictionary_find(model, NameHash(WSTR("S")), WSTR("S"));
                    ASSERT_NE(section, nullptr);
                    const DictEntry* key = Dictionary_find(static_cast<const Dictionary*>(section->value),
                                                           NameHash(WSTR("k")), WSTR("k"));
                    ASSERT_NE(key, nullptr);
                    EXPECT_EQ(loaded.value(WSTR("S"), WSTR("k")), Narrow(static_cast<const WCHAR*>(key->value)));
                }
                IniDocument_destroy(&model);
            }
        }
    }
}

// A file longer than its size says (as the files of /proc are, whose size
// is 0) is read whole all the same.
TEST(TextFileTest, AFileLongerThanItsSizeIsReadWhole) {
    FILE* probe = std::fopen("/proc/version", "r");
    if (probe == nullptr) {
        GTEST_SKIP() << "no /proc/version";
    }
    std::string content;
    // Reads up to the end of the stream and does not ask for the size, which would be 0 here.
    for (int character = std::fgetc(probe); character != EOF; character = std::fgetc(probe)) {
        content += static_cast<char>(character);
    }
    std::fclose(probe);
    // With no content the comparison of lengths at the end would prove nothing.
    ASSERT_FALSE(content.empty());
    // Not an INI file: the parse fails, and the document tells the length.
    LoadedFile loaded("/proc/", "version");
    EXPECT_EQ(loaded.result, 2311);
    ASSERT_NE(loaded.document, nullptr);
    EXPECT_EQ(loaded.document->textLength, content.size());
}

TEST(TextFileTest, EmptyFileLoadsAsADocumentWithoutSections) {
    zeltest::TempDir dir;
    zeltest::WriteFile(dir.file("empty.ini"), "");
    LoadedFile loaded(dir.path() + "/", "empty.ini");
    ASSERT_EQ(loaded.result, 0);
    ASSERT_NE(loaded.document, nullptr);
    EXPECT_EQ(Dictionary_count(loaded.document), 0u);
    // An empty file still gives a text, which holds just the terminator; none would mean a
    // failure.
    ASSERT_NE(loaded.text, nullptr);
    EXPECT_EQ(loaded.text[0], 0);
}

TEST(TextFileTest, MissingFileRecordsTheJoinedPath) {
    zeltest::TempDir dir;
    // Only a mark that is neither null nor a real document. It is compared, never followed.
    IniDocument* const untouched = reinterpret_cast<IniDocument*>(&dir);
    const std::string path = dir.path() + "/missing.ini";
    LoadedFile loaded(dir.path() + "/", "missing.ini");
    EXPECT_EQ(loaded.result, 2306);
    EXPECT_EQ(loaded.text, nullptr);
    EXPECT_EQ(ThreadMessage(2306), ExpectedMessage(2306, ERROR_STRING(path.c_str())));
    // Both sides above come from the same formatter, so this makes sure that the file's name
    // really appears in the text.
    EXPECT_NE(ThreadMessage(2306).find("missing.ini"), std::string::npos);

    // The document output is left as it was when the parse never ran.
    IniDocument* document = untouched;
    WCHAR* text = nullptr;
    const WString directory = Wide(dir.path() + "/");
    EXPECT_EQ(IniDocument_load(directory.c_str(), WSTR("missing.ini"), &document, &text), 2306);
    EXPECT_EQ(document, untouched);
}

TEST(TextFileTest, DirectoryIsJoinedToTheFileNameAsGiven) {
    zeltest::TempDir dir;
    zeltest::WriteFile(dir.file("prefixname.ini"), "[Joined]\n");
    // No separator is added between the two parts: prefix and name.ini open prefixname.ini. That
    // is why the other tests end their directory with a slash themselves.
    LoadedFile loaded(dir.path() + "/prefix", "name.ini");
    ASSERT_EQ(loaded.result, 0);
    EXPECT_EQ(Dictionary_count(loaded.document), 1u);

    // An empty directory uses the name as given.
    LoadedFile direct("", dir.file("prefixname.ini"));
    EXPECT_EQ(direct.result, 0);
}

TEST(TextFileTest, JoinedPathsAreLimitedTo255Bytes) {
    zeltest::TempDir dir;
    const std::string directory = dir.path() + "/";
    // Keeps the subtraction below from wrapping around and leaves room for a name of at least 56
    // characters.
    ASSERT_LT(directory.size(), 200u);
    // Fills the joined path to exactly 255 bytes; a directory of 20 bytes, for example, gets a
    // name of 235.
    const std::string fits(255 - directory.size(), 'f');
    zeltest::WriteFile(directory + fits, "[S]\n");
    {
        LoadedFile loaded(directory, fits);
        EXPECT_EQ(loaded.result, 0);
    }
    {
        // One byte more: refused before any open, with no message recorded.
        const std::string tooLong = fits + "g";
        // The file does exist, so the refusal can only come from the length. A missing file gives
        // the same number 2306 but records a message, and the absence of one tells the two apart.
        zeltest::WriteFile(directory + tooLong, "[S]\n");
        LoadedFile loaded(directory, tooLong);
        EXPECT_EQ(loaded.result, 2306);
        EXPECT_EQ(loaded.text, nullptr);
        EXPECT_EQ(ThreadMessage(2306), "<none>");
    }
    {
        // A name whose narrow form alone does not fit its 256-byte buffer.
        LoadedFile loaded("", std::string(300, 'n'));
        EXPECT_EQ(loaded.result, 2306);
        EXPECT_EQ(ThreadMessage(2306), "<none>");
    }
}

TEST(TextFileTest, ParseFailureFreesTheTextAndLeavesAPartialDocument) {
    zeltest::TempDir dir;
    zeltest::WriteFile(dir.file("bad.ini"), "[A]\nk=1\n[B]\nno equals\n");
    LoadedFile loaded(dir.path() + "/", "bad.ini");
    EXPECT_EQ(loaded.result, 2308);
    EXPECT_EQ(loaded.text, nullptr);
    ASSERT_NE(loaded.document, nullptr);
    // Section B was entered before its faulty line was reached, so both sections count.
    EXPECT_EQ(Dictionary_count(loaded.document), 2u);
    const WString line = WSTR("no equals");
    EXPECT_EQ(ThreadMessage(2308), ExpectedMessage(2308, ERROR_WCSTRING(line.c_str())));
}

TEST(TextFileTest, EveryAllocationFailureIsReportedAndLeavesNoText) {
    zeltest::TempDir dir;
    std::string content;
    // A hundred sections make the load allocate many times, so that the loop below has many places
    // at which to fail.
    for (int index = 0; index < 100; ++index) {
        content += "[Section " + std::to_string(index) + "]\nkey=value " + std::to_string(index) + "\n";
    }
    zeltest::WriteFile(dir.file("many.ini"), content);
    const WString directory = Wide(dir.path() + "/");
    // First a single allocation fails and later ones work again; in the second pass all that
    // follow fail too.
    for (bool sticky : {false, true}) {
        // Lets one more allocation succeed in each round, so that each allocation of the load is
        // the failing one once. The loop ends when the load needs no more than it is allowed.
        for (long successes = 0;; ++successes) {
            SCOPED_TRACE(testing::Message() << "sticky " << sticky << ", successes " << successes);
            IniDocument* document = nullptr;
            WCHAR* text = nullptr;
            MemorySeam_failAfter(successes, sticky);
            const int32_t result = IniDocument_load(directory.c_str(), WSTR("many.ini"), &document, &text);
            // Switched off before any check, since the checks and the release should not meet the
            // arranged failure.
            MemorySeam_failAfter(-1, false);
            if (result == 0) {
                EXPECT_EQ(Dictionary_count(document), 100u);
                IniDocument_release(&document, &text);
                break;
            }
            EXPECT_EQ(result, 2302);
            // Recording the message may itself need memory, which is there again only when a
            // single allocation fails.
            if (!sticky) {
                EXPECT_EQ(ThreadMessage(2302), ExpectedMessage(2302));
            }
            EXPECT_EQ(text, nullptr);
            // A failure during the parse can leave a partial document even though the text is
            // none.
            IniDocument_release(&document, &text);
            // Stops a load that would fail however many allocations succeed, which would otherwise
            // loop forever.
            ASSERT_LT(successes, 1000);
        }
    }
}

TEST(TextFileTest, ReleaseSetsBothReferencesToNone) {
    zeltest::TempDir dir;
    zeltest::WriteFile(dir.file("a.ini"), "[A]\nk = v\n");
    const WString directory = Wide(dir.path() + "/");
    IniDocument* document = nullptr;
    WCHAR* text = nullptr;
    ASSERT_EQ(IniDocument_load(directory.c_str(), WSTR("a.ini"), &document, &text), 0);
    IniDocument_release(&document, &text);
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(text, nullptr);
    IniDocument_release(&document, &text);  // none is left alone
}

// ---- TextFile_readAll -------------------------------------------------------

struct ReadResult {
    int32_t result;
    std::string bytes;  // the data, without the four zero bytes
    uint32_t size;
};

// Reads the stream and moves the result into a string. On success the buffer belongs to the
// caller, so it is wiped and freed here; on failure there must be none.
ReadResult ReadAll(FILE* file) {
    char* bytes = nullptr;
    // A mark that no read of these tests gives, so that a size left unchanged by a failure can be
    // seen.
    uint32_t size = 0xFFFFFFFF;
    // The members in braces are evaluated from left to right, so size is taken after the call has
    // set it. Moving size before the result would store the mark instead.
    ReadResult read{TextFile_readAll(file, &bytes, &size), {}, size};
    if (read.result == 0) {
        EXPECT_GE(size, 4u);
        // Copies by length because the data may contain NUL bytes.
        read.bytes.assign(bytes, size - 4);
        EXPECT_EQ(std::memcmp(bytes + size - 4, "\0\0\0\0", 4), 0);
        Memory_secureZero(bytes, size);
        Memory_free(bytes);
    } else {
        EXPECT_EQ(bytes, nullptr);
    }
    return read;
}

TEST(TextFileTest, ReadAllGivesTheBytesAndFourZeroBytes) {
    zeltest::TempDir dir;
    for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{12288},
                        size_t{1000000}}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (size_t index = 0; index < size; ++index) {
            // Seven bytes in turn, among them CR, LF, 0x1A and NUL, so a read that translates line
            // ends or stops at a control byte changes the content.
            content[index] = static_cast<char>("\r\n\x1a\0abc"[index % 7]);
        }
        zeltest::WriteFile(dir.file("bytes"), content);
        FILE* file = std::fopen(dir.file("bytes").c_str(), "r");
        ASSERT_NE(file, nullptr);
        const ReadResult read = ReadAll(file);
        std::fclose(file);
        ASSERT_EQ(read.result, 0);
        // The reported size includes the four zero bytes, so an empty file gives 4.
        EXPECT_EQ(read.size, size + 4);
        EXPECT_EQ(read.bytes, content);
    }
}

TEST(TextFileTest, ReadAllReportsAStreamError) {
    zeltest::TempDir dir;
    // Reading a directory fails in the stream, which is what ferror sees.
    FILE* file = std::fopen(dir.path().c_str(), "r");
    ASSERT_NE(file, nullptr);
    ZELClientError_clearThreadErrorMessage();
    const ReadResult read = ReadAll(file);
    std::fclose(file);
    EXPECT_EQ(read.result, 2307);
    // A failed read leaves the caller's size as it was.
    EXPECT_EQ(read.size, 0xFFFFFFFFu);
    EXPECT_EQ(ThreadMessage(2307), ExpectedMessage(2307, ERROR_WCSTRING(WSTR(""))));
}

TEST(TextFileTest, ReadAllReportsExhaustedMemory) {
    zeltest::TempDir dir;
    zeltest::WriteFile(dir.file("data"), std::string(100000, 'd'));
    for (long successes = 0;; ++successes) {
        SCOPED_TRACE(successes);
        // Opened anew in each round, because a read that fails halfway may already have moved the
        // stream's position.
        FILE* file = std::fopen(dir.file("data").c_str(), "r");
        ASSERT_NE(file, nullptr);
        ZELClientError_clearThreadErrorMessage();
        MemorySeam_failAfter(successes, false);
        const ReadResult read = ReadAll(file);
        MemorySeam_failAfter(-1, false);
        std::fclose(file);
        if (read.result == 0) {
            EXPECT_EQ(read.bytes.size(), 100000u);
            EXPECT_GT(successes, 1);  // the buffer grew at least twice
            break;
        }
        // Any other failure ends the test here, as more successful allocations would not cure it.
        ASSERT_EQ(read.result, 2302);
        EXPECT_EQ(ThreadMessage(2302), ExpectedMessage(2302));
        ASSERT_LT(successes, 100);
    }
}

// ---- Text_toWide and Text_toNarrow --------------------------------------------

TEST(TextFileTest, ToWideDecodesTheAnsiCodePage) {
    struct WideCase {
        const char* narrow;
        const WCHAR* wide;  // none: the conversion gives none
    };
    const WideCase cases[] = {
        {"", WSTR("")},
        {"plain", WSTR("plain")},
        {"caf\xc3\xa9 \xe2\x82\xac", WSTR("caf\u00e9 \u20ac")},
        {"\xf0\x9d\x84\x9e", WSTR("\U0001D11E")},
        {"caf\xe9", nullptr},
        {"\xc3", nullptr},
        // Where ASCII ends and the rest begins.
        {"\xc3\xa9t\xc3\xa9", WSTR("\u00e9t\u00e9")},
        {"[a]\nk=v\xe2\x82\xac\nx=y\n", WSTR("[a]\nk=v\u20ac\nx=y\n")},
        {"[a]\nk=v\n\xc3", nullptr},
        {"[a]\nk=v\n\xff\nx=y\n", nullptr},
        {"ascii only, and a tab\t", WSTR("ascii only, and a tab\t")},
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(c.narrow);
        WCHAR* wide = Text_toWide(c.narrow, CP_ACP);
        // Bytes that are not valid UTF-8 fail the whole conversion, even behind valid lines;
        // nothing is replaced or cut off.
        if (c.wide == nullptr) {
            EXPECT_EQ(wide, nullptr);
        } else {
            ASSERT_NE(wide, nullptr);
            EXPECT_EQ(WString(wide), WString(c.wide));
            Memory_free(wide);
        }
    }
    // One text is pure ASCII and the other is not, so running out of memory is tried for both
    // kinds.
    for (const char* text : {"text", "t\xc3\xa9xt"}) {
        SCOPED_TRACE(text);
        MemorySeam_failAfter(0, false);
        WCHAR* wide = Text_toWide(text, CP_ACP);
        MemorySeam_failAfter(-1, false);
        EXPECT_EQ(wide, nullptr);
    }
}

TEST(TextFileTest, ToNarrowWritesWhatFitsAndAlwaysTerminates) {
    // The size counts bytes including the terminator, and so does the result, which is 0 when the
    // text was cut. Two euro signs need 3 + 3 + 1 = 7 bytes; in 5 bytes only the first one fits,
    // and the result is 0.
    struct NarrowCase {
        const WCHAR* wide;
        int32_t size;
        int32_t result;
        std::string buffer;
    };
    const NarrowCase cases[] = {
        {WSTR("abc"), 4, 4, "abc"},
        {WSTR("abc"), 16, 4, "abc"},
        {WSTR(""), 1, 1, ""},
        {WSTR("abcdef"), 4, 0, "abc"},
        {WSTR("abc"), 3, 0, "ab"},
        {WSTR("caf\u00e9"), 6, 6, "caf\xc3\xa9"},
        // A multi-byte character is cut whole, also when it would fit only
        // without the terminator.
        {WSTR("caf\u00e9"), 5, 0, "caf"},
        {WSTR("caf\u00e9"), 4, 0, "caf"},
        {WSTR("\u20ac\u20ac"), 7, 7, "\xe2\x82\xac\xe2\x82\xac"},
        {WSTR("\u20ac\u20ac"), 6, 0, "\xe2\x82\xac"},
        {WSTR("\u20ac\u20ac"), 5, 0, "\xe2\x82\xac"},
        {WSTR("\u20ac"), 3, 0, ""},
        // ASCII up to a character that is not, with and without room.
        {WSTR("abc\u00e9"), 16, 6, "abc\xc3\xa9"},
        {WSTR("abcd\u00e9"), 5, 0, "abcd"},
        {WSTR("ab\u00e9d"), 4, 0, "ab"},
        {WSTR("ab\u00e9"), 5, 5, "ab\xc3\xa9"},
    };
    for (const NarrowCase& c : cases) {
        SCOPED_TRACE(testing::Message() << Narrow(c.wide) << " in " << c.size);
        // The eight extra bytes and the filling with X show which bytes the conversion wrote.
        std::vector<char> buffer(static_cast<size_t>(c.size) + 8, 'X');
        EXPECT_EQ(Text_toNarrow(c.wide, buffer.data(), c.size), c.result);
        // The last byte of the given size must be zero even when the text ends earlier: abc in 16
        // bytes ends at index 3, yet index 15 may not keep its X.
        EXPECT_EQ(buffer[static_cast<size_t>(c.size) - 1], '\0');
        EXPECT_EQ(std::string(buffer.data()), c.buffer);
        // Nothing is written past the given size.
        EXPECT_EQ(buffer[static_cast<size_t>(c.size)], 'X');
    }
}

}  // namespace
