/*
 * Checks how configuration text becomes a two-level dictionary: section names lead to key
 * dictionaries, and keys lead to value text. The parser rewrites the buffer it is given and the
 * document points into it, so each parse gets a fresh writable copy that lives as long as the
 * document. Accepted texts are compared with expected sections; faulty ones by error number, by
 * the message recorded for the thread and by the line of the cause. A failed parse can still leave
 * a partial document, which the tests must destroy. Memory tests repeat one parse, letting one
 * more allocation succeed each time.
 */
#include "core/ini_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/text_file.h"
#include "errors/error_numbers.h"
#include "platform/platform_seams.h"
#include "thread_message.h"

namespace {

using coretest::ExpectedMessage;
using coretest::Narrow;
using coretest::ThreadMessage;
using coretest::Wide;
using coretest::WString;

// A writable, terminated copy of an ASCII text, as the parser needs.
std::vector<WCHAR> WritableText(const std::string& text) {
    // Each parse needs its own copy because the parser writes terminators into it. The closing
    // zero marks the end of the text, since no length is passed along.
    std::vector<WCHAR> buffer(text.begin(), text.end());
    buffer.push_back(0);
    return buffer;
}

// Keeps the buffer and the document parsed from it together. The destructor's body frees the
// document before the members go, so the text it points into is still there. Copying is deleted
// because two objects would destroy the same document.
struct ParsedDocument {
    std::vector<WCHAR> text;
    IniDocument* document = nullptr;
    int32_t result = -1;

    explicit ParsedDocument(const std::string& source) : text(WritableText(source)) {
        // Clears what an earlier parse left on this thread, so a message read afterwards can only
        // come from this one.
        ZELClientError_clearThreadErrorMessage();
        result = IniDocument_parse(&document, text.data());
    }
    ~ParsedDocument() {
        // A failed parse may leave a partial document, so the pointer decides about the clean-up
        // and not the result.
        if (document != nullptr) {
            IniDocument_destroy(&document);
        }
    }
    ParsedDocument(const ParsedDocument&) = delete;
    ParsedDocument& operator=(const ParsedDocument&) = delete;
};

using Keys = std::vector<std::pair<std::string, std::string>>;
using Sections = std::vector<std::pair<std::string, Keys>>;

// Swaps the case of ASCII letters, which lie 32 apart, and leaves the rest alone: "Region A"
// becomes "rEGION a". A lookup with the flipped name succeeds only if case is ignored.
std::string Flip(const std::string& name) {
    std::string flipped = name;
    for (char& character : flipped) {
        if (character >= 'a' && character <= 'z') {
            character = static_cast<char>(character - 32);
        } else if (character >= 'A' && character <= 'Z') {
            character = static_cast<char>(character + 32);
        }
    }
    return flipped;
}

// Checks a parsed document against the expected sections, looking every
// name up in the opposite letter case.
void ExpectDocument(IniDocument* document, const Sections& expected) {
    // A fatal assertion leaves only this helper, and the calling test runs on. The null check
    // comes first because everything after it uses the document.
    ASSERT_NE(document, nullptr);
    // Equal counts, together with finding each of the distinct expected names, rule out extra
    // sections. The same reasoning holds for the keys below.
    ASSERT_EQ(Dictionary_count(document), expected.size());
    for (const auto& [section, keys] : expected) {
        SCOPED_TRACE("section " + section);
        const WString sectionName = Wide(Flip(section));
        const DictEntry* sectionEntry = Dictionary_find(document, NameHash(sectionName.c_str()), sectionName.c_str());
        ASSERT_NE(sectionEntry, nullptr);
        // The lookup used the flipped case, so this shows that the document keeps the spelling
        // from the text.
        EXPECT_EQ(Narrow(sectionEntry->name), section);
        const auto* keyDictionary = static_cast<const Dictionary*>(sectionEntry->value);
        ASSERT_EQ(Dictionary_count(keyDictionary), keys.size());
        for (const auto& [key, value] : keys) {
            SCOPED_TRACE("key " + key);
            const WString keyName = Wide(Flip(key));
            const DictEntry* keyEntry = Dictionary_find(keyDictionary, NameHash(keyName.c_str()), keyName.c_str());
            ASSERT_NE(keyEntry, nullptr);
            EXPECT_EQ(Narrow(keyEntry->name), key);
            EXPECT_EQ(Narrow(static_cast<const WCHAR*>(keyEntry->value)), value);
        }
    }
}

struct AcceptedCase {
    const char* label;
    std::string text;
    Sections sections;
};

TEST(IniParserTest, AcceptedForms) {
    // Several rows settle how a line is split: only the first '=' separates, so "a=b=c" gives the
    // value "b=c", and ';' starts a comment only as the first non-blank of a line or after a
    // header. Quotes and backslashes have no special meaning in a value, so the backslash and the
    // n in the quotes row come back as two characters.
    const AcceptedCase cases[] = {
        {"empty text", "", {}},
        {"only blank lines and comments", "\n\r\n  \t\n; comment\n  ; indented [x]\n", {}},
        {"lines before the first header", "\n  \n\t; note\r\n[S]\nk=v", {{"S", {{"k", "v"}}}}},
        {"trimmed header", "[ Name ]\n", {{"Name", {}}}},
        {"header with comment", "[Name] ; note\nk=v\n", {{"Name", {{"k", "v"}}}}},
        {"header with inner blank", "[\tRegion A\t]", {{"Region A", {}}}},
        {"trimmed key and value", "[S]\n  key  =  some value  \n", {{"S", {{"key", "some value"}}}}},
        {"tabs around key and value", "[S]\n\tkey\t=\tvalue\t\n", {{"S", {{"key", "value"}}}}},
        {"empty value", "[S]\nkey=\n", {{"S", {{"key", ""}}}}},
        {"empty key", "[S]\n=x\n", {{"S", {{"", "x"}}}}},
        {"value holding '='", "[S]\na=b=c", {{"S", {{"a", "b=c"}}}}},
        {"value holding ';'", "[S]\nkey=v ; c", {{"S", {{"key", "v ; c"}}}}},
        {"value holding brackets and quotes", "[S]\nk=[x] \"q\"\\n", {{"S", {{"k", "[x] \"q\"\\n"}}}}},
        {"comment lines in a section", "[S]\n;k=1\n  ; k=2\nk=3\n", {{"S", {{"k", "3"}}}}},
        {"header without lines, at the end", "[A]\nk=1\n[B]", {{"A", {{"k", "1"}}}, {"B", {}}}},
        {"CR LF line ends", "[A]\r\nk=1\r\nj=2\r\n\r\n[B]\r\nk=3\r\n",
         {{"A", {{"k", "1"}, {"j", "2"}}}, {"B", {{"k", "3"}}}}},
        {"LF line ends", "[A]\nk=1\nj=2\n\n[B]\nk=3\n", {{"A", {{"k", "1"}, {"j", "2"}}}, {"B", {{"k", "3"}}}}},
        {"CR line ends", "[A]\rk=1\rj=2\r\r[B]\rk=3\r", {{"A", {{"k", "1"}, {"j", "2"}}}, {"B", {{"k", "3"}}}}},
        {"mixed line ends and blank runs", "[A]\n\r\n\r\rk=1\n\n\n\r\n[B]\r\r\nk=3",
         {{"A", {{"k", "1"}}}, {"B", {{"k", "3"}}}}},
        {"indented header ends a section", "[A]\nk=1\n  [Next]\nj=2", {{"A", {{"k", "1"}}}, {"Next", {{"j", "2"}}}}},
        {"same key in two sections", "[A]\nk=1\n[B]\nK=2\n", {{"A", {{"k", "1"}}}, {"B", {{"K", "2"}}}}},
        {"names sharing their first four characters", "[Region A]\n[Region B]\n[REGI]\n[Reg]\n",
         {{"Region A", {}}, {"Region B", {}}, {"REGI", {}}, {"Reg", {}}}},
        {"blank-only line inside a section", "[S]\n \t \nk=v\n   ", {{"S", {{"k", "v"}}}}},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.label);
        ParsedDocument parsed(c.text);
        EXPECT_EQ(parsed.result, 0);
        ExpectDocument(parsed.document, c.sections);
        // A parse that succeeds must leave no message behind for the thread.
        EXPECT_EQ(ThreadMessage(0), "<none>");
    }
}

// Lines are scanned several units at a time: keys, values, comments and
// headers of every length up to a few blocks, each line end, and the text
// ending right after a value, all read as they are written.
TEST(IniParserTest, LinesOfEveryLengthReadAsWritten) {
    for (const std::string lineEnd : {"\n", "\r\n", "\r"}) {
        // The lead changes the length of the first comment and the indent of every key line, which
        // shifts where the following text starts relative to the parser's blocks.
        for (size_t lead = 0; lead < 8; ++lead) {
            SCOPED_TRACE(testing::Message() << "line end " << lineEnd.size() << ", lead " << lead);
            std::string text = std::string(lead, ' ') + "; " + std::string(37 + lead, 'c') + lineEnd;
            Sections expected;
            for (size_t length = 0; length < 40; ++length) {
                // From three trailing letters on, all section names have the same first four
                // characters and so the same hash. Finding the right one then depends on its full
                // length.
                const std::string section = "S" + std::string(length, 's');
                text += "[" + section + "]" + std::string(length % 3, ' ') + lineEnd;
                Keys keys;
                for (size_t keyLength = 1; keyLength < 20; keyLength += 6) {
                    const std::string key = std::string(keyLength, 'k') + std::to_string(length);
                    // Every second value ends in "=;[", characters that mean something elsewhere
                    // in a line and must be plain text here. With length 0 the value consists of
                    // just these three, and odd lengths leave them out.
                    const std::string value = std::string(length, 'v') + (length % 2 == 0 ? "=;[" : "");
                    text += std::string(lead, '\t') + key + std::string(length % 4, ' ') + "=" + value + lineEnd;
                    keys.emplace_back(key, value);
                }
                text += ";" + std::string(length, ';') + lineEnd;
                expected.emplace_back(section, keys);
            }
            // The last value runs to the end of the text.
            text += "[Last]" + lineEnd + "key=" + std::string(lead + 9, 'e');
            expected.push_back({"Last", {{"key", std::string(lead + 9, 'e')}}});
            ParsedDocument parsed(text);
            ASSERT_EQ(parsed.result, 0);
            ExpectDocument(parsed.document, expected);
        }
    }
}

// The text is ten units long: the section name is at 1, the key at 4 and the value at 8. The blank
// at 7 stays as it is because the value pointer just skips it, and the line end at 3 stays too,
// since ']' at 2 already ends the name.
TEST(IniParserTest, NamesAndValuesPointIntoTheRewrittenText) {
    ParsedDocument parsed("[S]\nk = v\n");
    ASSERT_EQ(parsed.result, 0);
    const WCHAR* text = parsed.text.data();
    const DictEntry* section = Dictionary_at(parsed.document, 0);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->name, text + 1);
    const DictEntry* key = Dictionary_at(static_cast<const Dictionary*>(section->value), 0);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->name, text + 4);
    EXPECT_EQ(key->value, text + 8);
    // ']', the blank after the key, '=' and the line end became terminators.
    const WString rewritten(text, text + 10);
    EXPECT_EQ(rewritten, (WString{u'[', u'S', 0, u'\n', u'k', 0, 0, u' ', u'v', 0}));
    EXPECT_EQ(parsed.document->textLength, 10u);
}

// Formats the message expected for an error with one wide argument. The local string has to live
// until the formatting is done, because only its pointer is passed on.
std::string WideArgument(int32_t error, const std::string& argument) {
    const WString text = Wide(argument);
    return ExpectedMessage(error, ERROR_WCSTRING(text.c_str()));
}

// The order of the arguments matters: for two equal keys the section comes first and the key
// second.
std::string TwoWideArguments(int32_t error, const std::string& first, const std::string& second) {
    const WString one = Wide(first);
    const WString two = Wide(second);
    return ExpectedMessage(error, ERROR_WCSTRING(one.c_str()), ERROR_WCSTRING(two.c_str()));
}

// One faulty text with the error number it must give and the messages that are accepted for it.
struct ErrorCase {
    const char* label;
    std::string text;
    int32_t error;
    // What the thread's message formats to: one of these (two when the order
    // of names equal without case decides which one is named).
    std::vector<std::string> messages;
    std::string argument;  // a text the message must show
};

// For most faults the argument is the offending line from its first non-blank to its line end,
// trailing blanks included, so "  junk here  " is reported as "junk here  ". An empty or blank
// section name is reported as a fixed "[]" instead, passed as a narrow string.
TEST(IniParserTest, ErrorsAndTheArgumentsTheyRecord) {
    const ErrorCase cases[] = {
        {"key line before any header", "x=1\n[S]\n", 2311, {WideArgument(2311, "x=1")}, "x=1"},
        {"text before any header, to its line end", "  junk here  \r\n[S]\n", 2311,
         {WideArgument(2311, "junk here  ")}, "junk here"},
        {"header without ']'", "[Name", 2309, {WideArgument(2309, "[Name")}, "[Name"},
        {"']' only on the next line", "[S]\nk=v\n  [Name x\nk=v]\n", 2309, {WideArgument(2309, "[Name x")},
         "[Name x"},
        {"text after ']'", "[Name] x\n", 2310, {WideArgument(2310, "[Name] x")}, "[Name] x"},
        {"text right after ']'", "[Name]x", 2310, {WideArgument(2310, "[Name]x")}, "[Name]x"},
        {"text after a trimmed name", "[ Name ] x\r\nk=v", 2310, {WideArgument(2310, " Name]")}, " Name]"},
        {"second ']'", "[S]]\n", 2310, {WideArgument(2310, "[S]]")}, "[S]]"},
        {"empty section name", "[]\n", 2311, {ExpectedMessage(2311, ERROR_STRING("[]"))}, "[]"},
        {"blank section name", "[S]\n[  ]\n", 2311, {ExpectedMessage(2311, ERROR_STRING("[]"))}, "[]"},
        {"key line without '='", "[S]\nk=v\nnoequals\nz=1\n", 2308, {WideArgument(2308, "noequals")}, "noequals"},
        {"key line without '=', from its first non-blank", "[S]\n   no equals here  \r\nz=1", 2308,
         {WideArgument(2308, "no equals here  ")}, "no equals here"},
        {"two sections of one name", "[A]\nk=1\n[B]\n[a]\n", 2313,
         {WideArgument(2313, "A"), WideArgument(2313, "a")}, ""},
        {"two keys of one name", "[S]\nk=1\nj=2\nK=2\n", 2314,
         {TwoWideArguments(2314, "S", "k"), TwoWideArguments(2314, "S", "K")}, "S"},
        // A duplicate section found when the parse finishes replaces the
        // error of the section that stopped it.
        {"duplicate section after a failed section", "[A]\n[a]\nbroken\n", 2313,
         {WideArgument(2313, "A"), WideArgument(2313, "a")}, ""},
        // A header error stops the parse at once.
        {"header error before a duplicate section", "[A]\n[a] x\n", 2310, {WideArgument(2310, "[a] x")}, "[a] x"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.label);
        ParsedDocument parsed(c.text);
        EXPECT_EQ(parsed.result, c.error);
        // The caller still holds the partial document, to destroy.
        EXPECT_NE(parsed.document, nullptr);
        const std::string message = ThreadMessage(c.error);
        EXPECT_NE(std::find(c.messages.begin(), c.messages.end(), message), c.messages.end()) << message;
        // Guards against a message that equals the expected one but does not show the argument. An
        // empty argument is found in any string, so this check passes for the rows where either
        // spelling may be named.
        EXPECT_NE(message.find(c.argument), std::string::npos) << message;
    }
}

// Of two names equal without case the message names the one written
// first, among few entries and among enough for the keyed sort.
TEST(IniParserTest, ADuplicateIsNamedAsFirstWritten) {
    // Forty names with one shared hash. With one more section before or after them, the duplicate
    // has to be found among many equal hashes, and append order has to survive the sort for the
    // first one to be named.
    std::string many;
    for (int index = 0; index < 40; ++index) {
        many += "[Region " + std::to_string(index) + "]\n";
    }
    struct Case {
        std::string text;
        int32_t error;
        std::string message;
    } const cases[] = {
        {"[S]\nkey=1\nKEY=2\n", 2314, TwoWideArguments(2314, "S", "key")},
        {"[S]\nKEY=1\nj=2\nkey=2\n", 2314, TwoWideArguments(2314, "S", "KEY")},
        {"[Sec]\n[x]\n[SEC]\n", 2313, WideArgument(2313, "Sec")},
        {"[region 7]\n" + many, 2313, WideArgument(2313, "region 7")},
        {many + "[REGION 7]\n", 2313, WideArgument(2313, "Region 7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        ParsedDocument parsed(c.text);
        EXPECT_EQ(parsed.result, c.error);
        EXPECT_EQ(ThreadMessage(c.error), c.message);
    }
}

// The line a failed parse points at, through the offset it leaves in the
// document, counted in the text as it was before the parse.
TEST(IniParserTest, AFailureGivesTheLineOfItsCause) {
    struct Case {
        const char* label;
        std::string text;
        int32_t error;
        uint32_t line;
    } const cases[] = {
        {"text before any header", "; note\n\njunk\n[S]\n", 2311, 3},
        {"header without ']'", "[S]\nk=v\n\n[Name\n", 2309, 4},
        {"text after ']'", "[S]\r\n[T] x\r\n", 2310, 2},
        {"empty section name", "[S]\rk=1\r[]\r", 2311, 3},
        {"key line without '='", "[S]\nk=v\n\n  noequals\nz=1\n", 2308, 4},
        {"two sections of one name: the second", "[A]\nk=1\n[B]\n[a]\n", 2313, 4},
        {"two keys of one name: the second", "[S]\nK=1\nj=2\n\nk=2\n", 2314, 5},
        {"duplicate section after a failed section", "[A]\n[a]\nbroken\n", 2313, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<WCHAR> original = WritableText(c.text);
        ParsedDocument parsed(c.text);
        ASSERT_EQ(parsed.result, c.error);
        ASSERT_NE(parsed.document, nullptr);
        EXPECT_EQ(Text_lineAt(original.data(), parsed.document->errorOffset), c.line);
    }
}

// The section with the broken line is kept along with the one before it, and reading stops there,
// so "[Third]" never gets in and the count is 2.
TEST(IniParserTest, PartialDocumentHoldsTheSectionsReadSoFar) {
    ParsedDocument parsed("[First]\nk=1\n[Second]\nj=2\nbroken\n[Third]\n");
    EXPECT_EQ(parsed.result, 2308);
    ASSERT_NE(parsed.document, nullptr);
    EXPECT_EQ(Dictionary_count(parsed.document), 2u);
}

// Collects debug output for as long as it lives. The hook holds the address of this object, so the
// object must stay in place, and the destructor removes the hook before that address becomes
// invalid.
struct CapturedDebugOutput {
    std::vector<std::string> texts;
    CapturedDebugOutput() {
        PlatformSeam_captureDebugOutput(
            [](const char* text, void* context) { static_cast<CapturedDebugOutput*>(context)->texts.push_back(text); },
            this);
    }
    ~CapturedDebugOutput() { PlatformSeam_captureDebugOutput(nullptr, nullptr); }
};

TEST(IniParserTest, ReportsPasswordKeysButNeverTheirValues) {
    // Declared before the parse, which runs in the constructor on the next line, so the hook is
    // already in place.
    CapturedDebugOutput debug;
    ParsedDocument parsed(
        "[S]\npassword=hunter2\nMyPassword=alpha\nPasswords=beta\nPROXYPASSWORD = gamma\nk=v\n"
        "[T]\nZELSOCKSrfc1929Password=delta\nAUTHPassword=\nClearPassword=e\nAltProxyPassword=f\n");
    ASSERT_EQ(parsed.result, 0);
    // Eight of the nine keys contain the word "password" in some letter case, yet six reports are
    // expected, so containing the word is not enough to be reported.
    ASSERT_EQ(debug.texts.size(), 6u);
    for (const std::string& text : debug.texts) {
        EXPECT_NE(text.find("Got SECRET but couldn't extract!"), std::string::npos) << text;
        // The two one-letter values are searched for together with their '=', because an 'e' alone
        // would already match the word "extract" in the report.
        for (const char* secret : {"hunter2", "gamma", "delta", "=e", "=f"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
        }
    }
    // The values stay in the document as text.
    ExpectDocument(parsed.document, {{"S",
                                      {{"password", "hunter2"},
                                       {"MyPassword", "alpha"},
                                       {"Passwords", "beta"},
                                       {"PROXYPASSWORD", "gamma"},
                                       {"k", "v"}}},
                                     {"T",
                                      {{"ZELSOCKSrfc1929Password", "delta"},
                                       {"AUTHPassword", ""},
                                       {"ClearPassword", "e"},
                                       {"AltProxyPassword", "f"}}}});
}

TEST(IniParserTest, EveryAllocationFailureGives2302) {
    // Enough sections and keys to make both levels grow past 64 entries.
    std::string source;
    for (int section = 0; section < 70; ++section) {
        source += "[Section " + std::to_string(section) + "]\n";
        for (int key = 0; key < (section == 3 ? 70 : 2); ++key) {
            source += "key" + std::to_string(key) + "=value\n";
        }
    }
    for (bool sticky : {false, true}) {
        // Each pass lets one more allocation succeed than the last, so every allocation of the
        // parse gets its turn to fail. The loop ends with the first pass in which nothing fails.
        for (long successes = 0;; ++successes) {
            SCOPED_TRACE(testing::Message() << "sticky " << sticky << ", successes " << successes);
            // A fresh copy for each pass, since even a failed parse may have rewritten part of the
            // text.
            std::vector<WCHAR> text = WritableText(source);
            IniDocument* document = nullptr;
            ZELClientError_clearThreadErrorMessage();
            MemorySeam_failAfter(successes, sticky);
            const int32_t result = IniDocument_parse(&document, text.data());
            MemorySeam_failAfter(-1, false);
            if (result == 0) {
                ASSERT_NE(document, nullptr);
                EXPECT_EQ(Dictionary_count(document), 70u);
                IniDocument_destroy(&document);
                // The pass that succeeds shows how many allocations the whole parse makes, and 70
                // sections must account for more than 70.
                EXPECT_GT(successes, 70);
                break;
            }
            ASSERT_EQ(result, 2302);
            if (!sticky) {
                EXPECT_EQ(ThreadMessage(2302), ExpectedMessage(2302));
            }
            if (successes == 0) {
                // If the first allocation fails there is no document at all. Later failures may
                // leave a partial one, which is destroyed below.
                EXPECT_EQ(document, nullptr);
            }
            if (document != nullptr) {
                IniDocument_destroy(&document);
            }
            // Ends the test if the parse never succeeds, which would otherwise keep this loop
            // running forever.
            ASSERT_LT(successes, 1000);
        }
    }
}

TEST(IniParserTest, MemoryRunningOutInAFaultySectionGivesMemoryOrTheDuplicateBeforeIt) {
    // Whole, the text gives the duplicate: it is found after the fault of
    // the last section's keys and comes first. A section that cannot join
    // the document for want of memory must not report the fault of keys
    // that the document does not hold, hiding the duplicate it belongs to.
    const std::string source = "[A]\nk=v\n[B]\nk=v\n[a]\nk=v\nno equals\n";
    {
        std::vector<WCHAR> text = WritableText(source);
        IniDocument* document = nullptr;
        ASSERT_EQ(IniDocument_parse(&document, text.data()), 2313);
        IniDocument_destroy(&document);
    }
    for (long successes = 0;; ++successes) {
        SCOPED_TRACE(testing::Message() << "successes " << successes);
        std::vector<WCHAR> text = WritableText(source);
        IniDocument* document = nullptr;
        // The count runs on across parses, so only the difference to this value belongs to the
        // parse below.
        const unsigned long before = MemorySeam_allocationCount();
        MemorySeam_failAfter(successes, false);
        const int32_t result = IniDocument_parse(&document, text.data());
        MemorySeam_failAfter(-1, false);
        // The seam fails the allocation after the successes; fewer
        // allocations than that mean none failed.
        const bool ranOut = MemorySeam_allocationCount() - before > static_cast<unsigned long>(successes);
        if (document != nullptr) {
            IniDocument_destroy(&document);
        }
        if (!ranOut) {
            EXPECT_EQ(result, 2313);
            break;
        }
        // Two answers are allowed when memory ran out. What must not come out is 2308, the missing
        // '=' in a section that may not have made it into the document.
        EXPECT_TRUE(result == 2302 || result == 2313) << result;
        ASSERT_LT(successes, 1000);
    }
}

TEST(IniParserTest, DestroySetsTheReferenceToNone) {
    std::vector<WCHAR> text = WritableText("[A]\nk=v\n[B]\n");
    IniDocument* document = nullptr;
    ASSERT_EQ(IniDocument_parse(&document, text.data()), 0);
    IniDocument_destroy(&document);
    EXPECT_EQ(document, nullptr);
}

// A section dictionary built by hand, with key dictionaries as its values, is destroyed like a
// parsed one. The inner dictionaries belong to the outer one once appended, so the test does not
// destroy them itself; the names are literals and need no freeing.
TEST(IniParserTest, DestroyReleasesADictionaryOfTheSameShape) {
    Dictionary* sections = Dictionary_create();
    ASSERT_NE(sections, nullptr);
    for (const WCHAR* name : {WSTR("one"), WSTR("two")}) {
        Dictionary* keys = Dictionary_create();
        ASSERT_NE(keys, nullptr);
        ASSERT_EQ(Dictionary_append(sections, DictEntry{NameHash(name), name, keys}), 1);
    }
    IniDocument_destroy(&sections);
    EXPECT_EQ(sections, nullptr);
}

}  // namespace
