// Value rules: what a rule text parses into, which values it accepts, how it
// prints, that a printed rule parses back to the same rule, the wildcard
// match, and the behaviour when memory runs out.
#include "core/value_constraint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/setting_value.h"

namespace {

using WString = std::basic_string<WCHAR>;

// ValueConstraint_destroy takes the address of a pointer and sets that pointer to null. Here it
// gets the address of the deleter's own parameter, so only this local copy is cleared, which is
// enough because the unique_ptr is letting go of the rule anyway.
struct RuleDeleter {
    void operator()(ValueConstraint* rule) const { ValueConstraint_destroy(&rule); }
};
using RulePtr = std::unique_ptr<ValueConstraint, RuleDeleter>;

// Turns the injected allocation failures off when the scope ends, also when a failed ASSERT leaves
// the test early. Otherwise the failures would reach the tests that run after it.
struct MemorySeamReset {
    ~MemorySeamReset() { MemorySeam_failAfter(-1, false); }
};

// ASCII or UTF-8 test text to UTF-16.
WString W(const std::string& utf8)
{
    // The length is passed explicitly, so no terminator is counted or converted; the one that the
    // string keeps itself ends the text for callers that pass data() or c_str(). An empty text
    // must come out as an empty string, since "" is used both as a rule and as a value.
    WString wide;
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    wide.resize(static_cast<size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string U8(const WCHAR* wide)
{
    // A length of -1 reads up to the terminator and counts it in the result.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    // Takes off the terminator counted above. Left in, it would be a real character of the
    // std::string, and no comparison with an expected text would hold.
    utf8.resize(utf8.size() - 1);
    return utf8;
}

// A rule parsed from text, which it borrows: the holder keeps the text.
struct Parsed {
    // The order of the members matters. text is built first, so the parser gets the final buffer,
    // and it is destroyed last, so the rule never outlives the characters that its items point
    // into. The buffer is passed as writable because the escapes of a string list are resolved in
    // place. Keep a Parsed where it was made: a short string can hold its characters inside the
    // object, and moving it would leave the items pointing at the old place.
    explicit Parsed(const std::string& utf8) : text(W(utf8)), rule(ValueConstraint_parse(text.data())) {}
    WString text;
    RulePtr rule;
};

// The stream collects its output in a growing buffer. buffer and size are only dependable once the
// stream is flushed or closed, so fclose comes before they are read, and the buffer is then the
// caller's to free.
std::string Printed(const ValueConstraint* rule)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    ValueConstraint_print(rule, stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Works as Printed does, with the form chosen by the caller, so that one parsed rule can be
// printed in several forms and the results compared.
std::string PrintedAs(const ValueConstraint* rule, ValueConstraintText form)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    ValueConstraint_printAs(rule, stream, form);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Reads items as strings, so it is meant for rules of the string kind. It takes no notice of any:
// the rule user,* still gives both of its items, although it accepts everything and prints
// nothing.
std::vector<std::string> Strings(const ValueConstraint* rule)
{
    std::vector<std::string> items;
    for (int32_t i = 0; i < rule->count; ++i) {
        items.push_back(U8(rule->items.strings[i]));
    }
    return items;
}

// Copies the ranges into pairs, which gtest can compare and print as a whole list. A single number
// is a range with equal ends, so 7 comes out as {7, 7}.
std::vector<std::pair<int32_t, int32_t>> Ranges(const ValueConstraint* rule)
{
    std::vector<std::pair<int32_t, int32_t>> ranges;
    for (int32_t i = 0; i < rule->count; ++i) {
        ranges.emplace_back(rule->items.ranges[i].low, rule->items.ranges[i].high);
    }
    return ranges;
}

// Keeps the flags in rule order with their repeats: true,true gives two flags although it prints
// as one word.
std::vector<uint32_t> Flags(const ValueConstraint* rule)
{
    return std::vector<uint32_t>(rule->items.flags, rule->items.flags + rule->count);
}

// The ends that a missing bound stands for: -5 starts at kMin, 5- stops at kMax, and a lone - runs
// from one to the other.
constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;

// The printed form is kept apart from the text because the two can differ: 4294967295 prints as
// -1, and a lone - prints as *.
struct RangeCase {
    const char* text;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    const char* printed;
};

// Equal ends print as one number even when both are kMin, so the empty item in 1,,3 prints as
// -2147483648, while kMin with another high end prints as a leading '-'. Bounds above kMax wrap by
// 4294967296: 3000000000 becomes 3000000000 - 4294967296 = -1294967296. In the case with nineteen
// zeros before the 7, the 7 is the twentieth character and is not read, which leaves 0.
const RangeCase kRangeCases[] = {
    {"1-5,7", {{1, 5}, {7, 7}}, "1-5,7"},
    {"-5", {{kMin, 5}}, "-5"},
    {"5-", {{5, kMax}}, "5-"},
    {"-", {{kMin, kMax}}, "*"},
    {"1,,3", {{1, 1}, {kMin, kMin}, {3, 3}}, "1,-2147483648,3"},
    {",", {{kMin, kMin}, {kMin, kMin}}, "-2147483648,-2147483648"},
    {"0", {{0, 0}}, "0"},
    {"10-20,30-,-5", {{10, 20}, {30, kMax}, {kMin, 5}}, "10-20,30-,-5"},
    // Bounds read as unsigned 32-bit numbers stored as signed ones.
    {"2147483647", {{kMax, kMax}}, "2147483647"},
    {"4294967295", {{-1, -1}}, "-1"},
    {"3000000000-", {{-1294967296, kMax}}, "-1294967296-"},
    // A bound that does not read is 0: too large, or a second '-' in it.
    {"4294967296", {{0, 0}}, "0"},
    {"1-2-3", {{1, 0}}, "1-0"},
    {"--5", {{kMin, 0}}, "-0"},
    // Only the first 19 characters of a bound are read.
    {"0000000000000000007", {{7, 7}}, "7"},
    {"00000000000000000007", {{0, 0}}, "0"},
    {"1-00000000000000000009", {{1, 0}}, "1-0"},
};

TEST(ValueConstraintParse, Ranges)
{
    for (const RangeCase& c : kRangeCases) {
        SCOPED_TRACE(c.text);
        Parsed parsed(c.text);
        ASSERT_NE(parsed.rule, nullptr);
        EXPECT_EQ(parsed.rule->kind, VALUE_CONSTRAINT_RANGES);
        // Even a lone -, which covers every number and prints as *, is an ordinary range with one
        // item. Among range rules it is the text * that sets any, as AnyRules shows.
        EXPECT_EQ(parsed.rule->any, 0);
        // text stays null because ValueConstraint_parse borrows the caller's characters;
        // ValueConstraint_fromText sets it to the copy that the rule owns.
        EXPECT_EQ(parsed.rule->text, nullptr);
        EXPECT_EQ(Ranges(parsed.rule.get()), c.ranges);
        EXPECT_EQ(Printed(parsed.rule.get()), c.printed);
        EXPECT_EQ(parsed.text, W(c.text)) << "a range rule leaves its text as it was";
    }
}

// flags holds one entry for each item as written, while printed names each word once, in the order
// of first appearance: false,true,false has three flags and prints as false,true.
struct BooleanCase {
    const char* text;
    std::vector<uint32_t> flags;
    const char* printed;
};

// The words are read without regard to case and print in lower case. Every item has to be one of
// the two words; a single other item, as in True,maybe, turns the whole rule into a string list.
const BooleanCase kBooleanCases[] = {
    {"True,false", {VALUE_CONSTRAINT_TRUE, VALUE_CONSTRAINT_FALSE}, "true,false"},
    {"false,TRUE", {VALUE_CONSTRAINT_FALSE, VALUE_CONSTRAINT_TRUE}, "false,true"},
    {"tRuE", {VALUE_CONSTRAINT_TRUE}, "true"},
    {"FALSE", {VALUE_CONSTRAINT_FALSE}, "false"},
    {"true,true", {VALUE_CONSTRAINT_TRUE, VALUE_CONSTRAINT_TRUE}, "true"},
    {"false,true,false", {VALUE_CONSTRAINT_FALSE, VALUE_CONSTRAINT_TRUE, VALUE_CONSTRAINT_FALSE}, "false,true"},
};

TEST(ValueConstraintParse, Booleans)
{
    for (const BooleanCase& c : kBooleanCases) {
        SCOPED_TRACE(c.text);
        Parsed parsed(c.text);
        ASSERT_NE(parsed.rule, nullptr);
        EXPECT_EQ(parsed.rule->kind, VALUE_CONSTRAINT_BOOLEANS);
        EXPECT_EQ(parsed.rule->any, 0);
        EXPECT_EQ(Flags(parsed.rule.get()), c.flags);
        EXPECT_EQ(Printed(parsed.rule.get()), c.printed);
    }
}

// items holds the texts after the escapes are resolved. any is 1 when one item is exactly *. In
// these literals C++ halves the backslashes first, so "a\\,b,c" is the rule text a\,b,c.
struct StringCase {
    const char* text;
    std::vector<std::string> items;
    int32_t any;
    const char* printed;
};

// Pairs are resolved from left to right: in a\\,b the two backslashes make one, so the comma is no
// longer escaped and ends the item a\. When printed, a backslash is doubled where it would
// otherwise be read as an escape, before a comma, another backslash or the item's end; a\b
// therefore prints as it is. In \*,x the backslash escapes nothing and stays, so that item is two
// characters long and does not count as a plain *.
const StringCase kStringCases[] = {
    {"grouppolicy_*,user", {"grouppolicy_*", "user"}, 0, "grouppolicy_*,user"},
    // Not numbers and not booleans.
    {"yes,no", {"yes", "no"}, 0, "yes,no"},
    {" True", {" True"}, 0, " True"},
    {"True,maybe", {"True", "maybe"}, 0, "True,maybe"},
    {"0x10", {"0x10"}, 0, "0x10"},
    {"+5", {"+5"}, 0, "+5"},
    {"1 - 5", {"1 - 5"}, 0, "1 - 5"},
    // Escapes: "\," is a comma inside an item, "\\" one backslash, any other
    // backslash stays. Printing escapes again what parsing resolved.
    {"a\\,b,c", {"a,b", "c"}, 0, "a\\,b,c"},
    {"a\\\\b", {"a\\b"}, 0, "a\\b"},
    {"CORP\\user*", {"CORP\\user*"}, 0, "CORP\\user*"},
    {"a\\\\,b", {"a\\", "b"}, 0, "a\\\\,b"},
    {"a\\", {"a\\"}, 0, "a\\\\"},
    {"\\\\\\,", {"\\,"}, 0, "\\\\\\,"},
    {"x,", {"x", ""}, 0, "x,"},
    {",x", {"", "x"}, 0, ",x"},
    {"été,中文", {"été", "中文"}, 0, "été,中文"},
    // An item that is exactly "*" accepts anything and prints nothing.
    {"user,*", {"user", "*"}, 1, ""},
    {"\\*,x", {"\\*", "x"}, 0, "\\*,x"},
    {"**", {"**"}, 0, "**"},
    // First items as long as a word, or a word with an empty item.
    {"true,", {"true", ""}, 0, "true,"},
    {",true", {"", "true"}, 0, ",true"},
    {"truex,true", {"truex", "true"}, 0, "truex,true"},
    {"tru,e", {"tru", "e"}, 0, "tru,e"},
    {"false\\\\,true", {"false\\", "true"}, 0, "false\\\\,true"},
    // Backslashes that escape nothing keep every comma an item's end.
    {"x\\y,z\\", {"x\\y", "z\\"}, 0, "x\\y,z\\\\"},
    {"a,,b", {"a", "", "b"}, 0, "a,,b"},
    {"a\\\\\\\\,b", {"a\\\\", "b"}, 0, "a\\\\\\\\,b"},
};

TEST(ValueConstraintParse, StringLists)
{
    for (const StringCase& c : kStringCases) {
        SCOPED_TRACE(c.text);
        Parsed parsed(c.text);
        ASSERT_NE(parsed.rule, nullptr);
        EXPECT_EQ(parsed.rule->kind, VALUE_CONSTRAINT_STRINGS);
        EXPECT_EQ(parsed.rule->any, c.any);
        EXPECT_EQ(Strings(parsed.rule.get()), c.items);
        EXPECT_EQ(Printed(parsed.rule.get()), c.printed);
        // The items are pieces of the borrowed text.
        for (int32_t i = 0; i < parsed.rule->count; ++i) {
            EXPECT_GE(parsed.rule->items.strings[i], parsed.text.data());
            // The extra 1 lets an item point at the terminator. The rule x, has size 2 and its
            // empty second item can start at offset 2, just past the comma.
            EXPECT_LT(parsed.rule->items.strings[i], parsed.text.data() + parsed.text.size() + 1);
        }
    }
}

// The two texts that parse into such a rule differ in kind: the empty text gives a string rule and
// * a range rule, and each prints as the text it came from.
TEST(ValueConstraintParse, AnyRules)
{
    Parsed empty("");
    ASSERT_NE(empty.rule, nullptr);
    EXPECT_EQ(empty.rule->kind, VALUE_CONSTRAINT_STRINGS);
    EXPECT_EQ(empty.rule->any, 1);
    EXPECT_EQ(empty.rule->count, 0);
    EXPECT_EQ(Printed(empty.rule.get()), "");

    Parsed star("*");
    ASSERT_NE(star.rule, nullptr);
    EXPECT_EQ(star.rule->kind, VALUE_CONSTRAINT_RANGES);
    EXPECT_EQ(star.rule->any, 1);
    EXPECT_EQ(star.rule->count, 0);
    EXPECT_EQ(Printed(star.rule.get()), "*");

    const int32_t kinds[] = {VALUE_CONSTRAINT_RANGES, VALUE_CONSTRAINT_BOOLEANS, VALUE_CONSTRAINT_STRINGS};
    // The range and the boolean rule both print as *, so the printed text alone does not tell
    // these two kinds apart.
    const char* printed[] = {"*", "*", ""};
    for (int i = 0; i < 3; ++i) {
        ValueConstraint* rule = nullptr;
        ASSERT_EQ(ValueConstraint_createAny(&rule, kinds[i]), 0);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->kind, kinds[i]);
        EXPECT_EQ(rule->any, 1);
        EXPECT_EQ(rule->count, 0);
        EXPECT_EQ(rule->text, nullptr);
        EXPECT_EQ(Printed(rule), printed[i]);
        ValueConstraint_destroy(&rule);
        EXPECT_EQ(rule, nullptr);
    }
}

TEST(ValueConstraintPrint, RulesWithoutItemsAndUnknownKinds)
{
    // Built by hand and zeroed, so count and any are 0 and there are no items. It lives on the
    // stack and must never be passed to ValueConstraint_destroy. The kind 1 is none of the three
    // known kinds, and setting any does not change how it prints.
    ValueConstraint rule{};
    rule.kind = VALUE_CONSTRAINT_RANGES;
    EXPECT_EQ(Printed(&rule), "");
    rule.kind = VALUE_CONSTRAINT_BOOLEANS;
    EXPECT_EQ(Printed(&rule), "[INVALID]");
    rule.kind = VALUE_CONSTRAINT_STRINGS;
    EXPECT_EQ(Printed(&rule), "");
    rule.kind = 1;
    EXPECT_EQ(Printed(&rule), "*INVALID*");
    rule.any = 1;
    EXPECT_EQ(Printed(&rule), "*INVALID*");
}

// A rule printed to a writer hands it, piece by piece, the very bytes it
// prints to a stream, in every form.
TEST(ValueConstraintPrint, AWriterTakesTheBytesOfTheStream)
{
    // The last text puts an item that the plain form cuts (1500 bytes) before a short one and one
    // of 1023 bytes, the longest that still prints whole.
    const std::string texts[] = {"1-5,7,-3,9-", "-", "true,false", "false", "*", "", "a\\,b,c\\\\d,e\\",
                                 "ünï,cödé", std::string(1500, 'l') + ",short," + std::string(1023, 'm')};
    const ValueConstraintText forms[] = {VALUE_CONSTRAINT_TEXT_UTF8, VALUE_CONSTRAINT_TEXT_LISTING,
                                         VALUE_CONSTRAINT_TEXT_EXPORT};
    // The lambda captures nothing, and the target string reaches it through context. It has to
    // append, since one rule can arrive in several calls, and it goes by length without relying on
    // a terminator.
    const auto collect = [](const char* bytes, size_t length, void* context) {
        static_cast<std::string*>(context)->append(bytes, length);
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        Parsed parsed(text);
        ASSERT_NE(parsed.rule, nullptr);
        for (ValueConstraintText form : forms) {
            std::string written;
            ValueConstraint_printTo(parsed.rule.get(), form, collect, &written);
            EXPECT_EQ(written, PrintedAs(parsed.rule.get(), form)) << "form " << form;
        }
    }
    std::string none;
    // A null rule is accepted and writes nothing.
    ValueConstraint_printTo(nullptr, VALUE_CONSTRAINT_TEXT_UTF8, collect, &none);
    EXPECT_EQ(none, "");
}

// The printed form of every string list parses back to the same items, so
// exported evidence imports unchanged.
TEST(ValueConstraintPrint, StringListsParseBackToTheSameItems)
{
    const char* texts[] = {
        "a\\,b",      "a\\,b,c",  "CORP\\user*",      "a\\\\b",    "a\\",          "a\\\\",
        "\\",         "\\\\",     "\\\\\\",           "\\,\\,",    "x\\\\,y\\,z",  "path\\to\\file,",
        "\\\\server\\share", "a\\b\\\\,\\,c\\", "ünï\\,cödé", "one,,three",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Parsed first(text);
        ASSERT_NE(first.rule, nullptr);
        ASSERT_EQ(first.rule->kind, VALUE_CONSTRAINT_STRINGS);
        const std::string printed = Printed(first.rule.get());
        Parsed second(printed);
        ASSERT_NE(second.rule, nullptr);
        EXPECT_EQ(second.rule->kind, VALUE_CONSTRAINT_STRINGS) << printed;
        // The items are compared, not the source texts, because two texts can mean the same: a\b
        // and a\\b both resolve to the item a\b. The next check then shows that printing has
        // settled: the second rule prints exactly as the first did.
        EXPECT_EQ(Strings(second.rule.get()), Strings(first.rule.get())) << printed;
        EXPECT_EQ(Printed(second.rule.get()), printed);
    }
}

TEST(ValueConstraintPrint, LongItemsAreCutTo1022BytesAndAPlus)
{
    struct LongCase {
        std::string text;
        std::string printed;
    };
    // An item of up to 1023 bytes prints whole. A longer one keeps as many whole characters as fit
    // in 1022 bytes and gets a '+'. With three-byte characters, 342 of them make 1026 bytes; 340
    // make 1020, and one more would make 1023, so the cut falls after 340. In the case of 1021 'f'
    // the cut leaves a backslash last, but since a '+' follows it in the output, it is not
    // doubled.
    const LongCase cases[] = {
        {std::string(1023, 'a'), std::string(1023, 'a')},
        {std::string(1024, 'b'), std::string(1022, 'b') + "+"},
        {std::string(3000, 'c'), std::string(1022, 'c') + "+"},
        // Two-byte characters: 511 of them are 1022 bytes.
        {[] { std::string s; for (int i = 0; i < 512; ++i) s += "é"; return s; }(),
         [] { std::string s; for (int i = 0; i < 511; ++i) s += "é"; return s + "+"; }()},
        // Three-byte characters: the cut falls on a character boundary.
        {[] { std::string s; for (int i = 0; i < 342; ++i) s += "€"; return s; }(),
         [] { std::string s; for (int i = 0; i < 340; ++i) s += "€"; return s + "+"; }()},
        // Escapes do not count toward the cut: a 1023-byte item whose last
        // character is a comma prints whole, its comma escaped.
        {std::string(1022, 'd') + "\\,", std::string(1022, 'd') + "\\,"},
        {std::string(1000, 'e') + "\\\\", std::string(1000, 'e') + "\\\\"},
        // A cut that ends in a backslash or a comma: the text printed is the
        // item that it reads back as, '+' included.
        {std::string(1021, 'f') + "\\gggg", std::string(1021, 'f') + "\\+"},
        {std::string(1021, 'h') + "\\,iiii", std::string(1021, 'h') + "\\,+"},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.text.size());
        // The second item shows that a cut ends with its own item and that the list goes on after
        // it.
        Parsed parsed(c.text + ",x");
        ASSERT_NE(parsed.rule, nullptr);
        ASSERT_EQ(parsed.rule->kind, VALUE_CONSTRAINT_STRINGS);
        EXPECT_EQ(Printed(parsed.rule.get()), c.printed + ",x");
    }
}

// The value is given as text and goes through SettingValue_parse first, so a check sees every
// reading of it: as text, as an integer and as a boolean.
struct CheckCase {
    const char* rule;
    const char* value;
    int32_t allowed;
};

// The value 4294967295 reads as -1, so -5 accepts it and 5- refuses it. Values are read more
// widely than rules: 0x7 is an integer as a value, while 0x10 as a rule is a string item, and yes
// satisfies the rule true. The rules * and x,* differ on abc because the first is a range rule,
// which still asks for an integer, and the second a string rule.
const CheckCase kCheckCases[] = {
    // Ranges: only values that read as integers, compared as signed numbers.
    {"1-5,7", "7", 1},
    {"1-5,7", "0x7", 1},
    {"1-5,7", "1", 1},
    {"1-5,7", "5", 1},
    {"1-5,7", "6", 0},
    {"1-5,7", "0", 0},
    {"1-5,7", "abc", 0},
    {"1-5,7", "", 0},
    {"-5", "0", 1},
    {"-5", "4294967295", 1},
    {"5-", "4294967295", 0},
    {"5-", "2147483647", 1},
    {"4294967295", "0xFFFFFFFF", 1},
    // Booleans: only values that read as booleans.
    {"true", "yes", 1},
    {"true", "On", 1},
    {"true", "1", 1},
    {"true", "no", 0},
    {"true", "maybe", 0},
    {"false", "0", 1},
    {"false", "Off", 1},
    {"false,true", "true", 1},
    {"false,true", "No", 1},
    // String lists: the whole text, without regard to case, or a wildcard.
    {"user,grouppolicy_*", "user", 1},
    {"user,grouppolicy_*", "USER", 1},
    {"user,grouppolicy_*", "grouppolicy_machine", 1},
    {"user,grouppolicy_*", "GroupPolicy_", 1},
    {"user,grouppolicy_*", "administrator", 0},
    {"user,grouppolicy_*", "users", 0},
    {"a\\,b,c", "a,b", 1},
    {"a\\,b,c", "a", 0},
    {"CORP\\user*", "corp\\user17", 1},
    {"CORP\\user*", "CORP\\admin", 0},
    {"été", "ÉTÉ", 0},
    // Any rules.
    {"", "anything at all", 1},
    {"", "", 1},
    {"*", "7", 1},
    {"*", "yes", 1},
    {"*", "abc", 0},
    {"x,*", "abc", 1},
};

// The export form writes every item whole, its escapes included also where
// the text is converted in several pieces; the listing form cuts as the
// plain print does (in this build the ANSI code page is UTF-8).
TEST(ValueConstraintPrint, TheExportFormWritesLongItemsWhole)
{
    // Escapes and a two-byte character stand right after 255 or 256 plain characters, and other
    // items run to thousands of bytes, so a conversion in pieces meets them at different offsets.
    const std::string texts[] = {
        std::string(1024, 'b'),
        std::string(5000, 'c') + ",short",
        [] { std::string s; for (int i = 0; i < 700; ++i) s += "\xe2\x82\xac"; return s; }(),
        std::string(255, 'p') + "\\\\\\," + std::string(300, 'q'),
        std::string(256, 'r') + "\\\\",
        std::string(255, 's') + "\\\\",
        std::string(255, 't') + "\xc3\xa9" + std::string(600, 'u') + "\\,v",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        Parsed parsed(text);
        ASSERT_NE(parsed.rule, nullptr);
        ASSERT_EQ(parsed.rule->kind, VALUE_CONSTRAINT_STRINGS);
        const std::string exported = PrintedAs(parsed.rule.get(), VALUE_CONSTRAINT_TEXT_EXPORT);
        // Comparing with the source works only because these texts are already written the way
        // printing writes them. A text ending in a single backslash would come back with two.
        EXPECT_EQ(exported, text);
        Parsed again(exported);
        ASSERT_NE(again.rule, nullptr);
        EXPECT_EQ(Strings(again.rule.get()), Strings(parsed.rule.get()));
        EXPECT_EQ(PrintedAs(parsed.rule.get(), VALUE_CONSTRAINT_TEXT_LISTING), Printed(parsed.rule.get()));
    }
}

TEST(ValueConstraintCheck, Table)
{
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(std::string(c.rule) + " <- " + c.value);
        Parsed parsed(c.rule);
        ASSERT_NE(parsed.rule, nullptr);
        // Held in a named variable so that the characters last until the check is done, whether or
        // not value points into them.
        const WString text = W(c.value);
        SettingValue value{};
        SettingValue_parse(text.c_str(), &value);
        EXPECT_EQ(ValueConstraint_check(parsed.rule.get(), &value), c.allowed);
    }
}

// any lifts the list of items but not the type: a range rule still wants an integer and a boolean
// rule a boolean. The rules are made with ValueConstraint_createAny because the texts for such
// rules, empty and *, give only the string and the range kind.
TEST(ValueConstraintCheck, AnyRulesOfEachKind)
{
    const struct {
        int32_t kind;
        const char* value;
        int32_t allowed;
    } cases[] = {
        {VALUE_CONSTRAINT_STRINGS, "text", 1}, {VALUE_CONSTRAINT_STRINGS, "1", 1},
        {VALUE_CONSTRAINT_RANGES, "text", 0},  {VALUE_CONSTRAINT_RANGES, "12", 1},
        {VALUE_CONSTRAINT_BOOLEANS, "no", 1},  {VALUE_CONSTRAINT_BOOLEANS, "text", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " <- " + c.value);
        ValueConstraint* rule = nullptr;
        ASSERT_EQ(ValueConstraint_createAny(&rule, c.kind), 0);
        const WString text = W(c.value);
        SettingValue value{};
        SettingValue_parse(text.c_str(), &value);
        EXPECT_EQ(ValueConstraint_check(rule, &value), c.allowed);
        ValueConstraint_destroy(&rule);
    }
}

TEST(ValueConstraintCheck, UnknownKindAllowsNothing)
{
    Parsed parsed("1-5");
    ASSERT_NE(parsed.rule, nullptr);
    // The value 3 lies within 1-5, so the refusal can only come from the changed kind. The rule is
    // still destroyed through RulePtr, so ValueConstraint_destroy meets this kind too.
    parsed.rule->kind = 1;
    const WString text = W("3");
    SettingValue value{};
    SettingValue_parse(text.c_str(), &value);
    EXPECT_EQ(ValueConstraint_check(parsed.rule.get(), &value), 0);
}

// A star stands for any run of characters, the empty one included, and the pattern has to cover
// the whole text: ab does not match abc.
struct WildcardCase {
    const char* text;
    const char* pattern;
    int32_t matches;
};

// Several rows need a star to take more after a first try fails. For abcbc against a*bc, the first
// bc leaves two characters over, so the star has to take them and match the second bc. The long
// row of a's has no b at its end; a matcher that tried every split between all the stars would
// practically never finish it.
const WildcardCase kWildcardCases[] = {
    {"abc", "a*", 1},       {"abc", "*c", 1},        {"abc", "*", 1},          {"", "*", 1},
    {"ABC", "a*C", 1},      {"abc", "abc", 1},       {"", "", 1},              {"abc", "a**c", 1},
    {"abc", "*b*", 1},      {"aXbXc", "a*b*c", 1},   {"abcbc", "a*bc", 1},     {"mississippi", "*sip*", 1},
    {"abc", "ab", 0},       {"ab", "abc", 0},        {"", "a", 0},             {"abc", "", 0},
    {"abc", "*d", 0},       {"abc", "a*b", 0},       {"ab", "a*bc", 0},        {"été", "ÉTÉ", 0},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", 0},
};

TEST(WildcardMatch, Table)
{
    for (const WildcardCase& c : kWildcardCases) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        EXPECT_EQ(WildcardMatch(W(c.text).c_str(), W(c.pattern).c_str()), c.matches);
    }
}

TEST(WildcardMatch, LongPatternsNeedNoDeepStack)
{
    WString pattern;
    // A matcher that called itself once for each star would go 200000 calls deep here.
    for (int i = 0; i < 200000; ++i) {
        pattern += WSTR("*a");
    }
    const WString text(200000, u'a');
    EXPECT_EQ(WildcardMatch(text.c_str(), pattern.c_str()), 1);
    // Each a in the pattern needs one character of its own, so a text one character shorter fails
    // at the last a, after all the others have matched.
    EXPECT_EQ(WildcardMatch(text.substr(1).c_str(), pattern.c_str()), 0);
}

// The text comes in as const while parsing a string list rewrites its characters, so the rule
// works on a copy that it keeps in text. The items point into that copy, and the first one starts
// where the copy starts.
TEST(ValueConstraintFromText, OwnsACopyAndLeavesTheTextAlone)
{
    const WString text = W("a\\,b,c");
    RulePtr rule(ValueConstraint_fromText(text.c_str()));
    ASSERT_NE(rule, nullptr);
    ASSERT_NE(rule->text, nullptr);
    EXPECT_NE(rule->text, text.c_str());
    EXPECT_EQ(text, W("a\\,b,c"));
    EXPECT_EQ(Strings(rule.get()), (std::vector<std::string>{"a,b", "c"}));
    EXPECT_EQ(rule->items.strings[0], rule->text);
}

// The rules go with the Dictionary: the sanitizer build reports any that
// stays behind.
TEST(ValueConstraintDestroyDictionary, FreesEveryRuleAndTheDictionary)
{
    // Declared before the Dictionary and alive until the test ends, so the name pointers in the
    // entries stay valid as long as the Dictionary does.
    const WString names[] = {W("Port"), W("Host")};
    Dictionary* rules = Dictionary_create();
    ASSERT_NE(rules, nullptr);
    for (const WString& name : names) {
        // The temporary text is gone after this statement; the rule may outlive it only because
        // ValueConstraint_fromText keeps its own copy.
        ValueConstraint* rule = ValueConstraint_fromText(W("1-5,7").c_str());
        ASSERT_NE(rule, nullptr);
        ASSERT_TRUE(Dictionary_append(rules, DictEntry{NameHash(name.c_str()), name.c_str(), rule}));
    }
    ValueConstraint_destroyDictionary(&rules);
    EXPECT_EQ(rules, nullptr);

    // Destroying again is allowed, both through a pointer that is already null and with no pointer
    // at all.
    ValueConstraint_destroyDictionary(&rules);
    ValueConstraint_destroyDictionary(nullptr);
}

TEST(ValueConstraintOutOfMemory, EveryAllocationFailureGivesNone)
{
    MemorySeamReset reset;
    const char* texts[] = {"", "*", "1-5,7", "true,false", "a\\,b,c", "True,x"};
    for (const char* source : texts) {
        SCOPED_TRACE(source);
        WString text = W(source);
        // The first argument is the number of allocations that still succeed, and -1 turns the
        // failures off. Both calls below have to fail under this one setting.
        MemorySeam_failAfter(0, true);
        EXPECT_EQ(ValueConstraint_parse(text.data()), nullptr);
        EXPECT_EQ(ValueConstraint_fromText(text.c_str()), nullptr);
        MemorySeam_failAfter(-1, false);
        EXPECT_EQ(text, W(source)) << "a rule that could not be made leaves its text as it was";
    }
    // The boolean reading gives up and the string list cannot be made.
    WString mixed = W("True,x");
    MemorySeam_failAfter(1, false);
    EXPECT_EQ(ValueConstraint_parse(mixed.data()), nullptr);
    EXPECT_EQ(mixed, W("True,x"));
    // The rule itself fails after the copy of the text was made.
    MemorySeam_failAfter(1, false);
    EXPECT_EQ(ValueConstraint_fromText(W("x,y").c_str()), nullptr);

    MemorySeam_failAfter(0, false);
    // Starts as a non-null value that is never followed, so the null at the end shows that
    // ValueConstraint_createAny clears the result on failure too.
    ValueConstraint* rule = reinterpret_cast<ValueConstraint*>(1);
    EXPECT_EQ(ValueConstraint_createAny(&rule, VALUE_CONSTRAINT_STRINGS), 2302);
    EXPECT_EQ(rule, nullptr);
}

}  // namespace
