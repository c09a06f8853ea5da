// Fuzz target for the value-rule parser: parses the input as a UTF-16 rule
// text, checks values against the rule, and requires that a printed rule
// parses back to a rule that prints the same (and, for string lists without
// cut items or surrogates, to the same items).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/setting_value.h"
#include "core/value_constraint.h"

namespace {

using WString = std::basic_string<WCHAR>;

// Aborting is how libFuzzer learns that an input broke a property. Unlike assert, the test stays
// in NDEBUG builds, and code after a call may rely on its condition.
void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "value rule property broken: %s\n", what);
        std::abort();
    }
}

std::string Printed(const ValueConstraint* rule)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    ValueConstraint_print(rule, stream);
    // The stream has to be closed before buffer and size are read: open_memstream brings them up
    // to date only on a flush or close. The buffer then belongs to the caller, hence the free.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

WString FromUtf8(const std::string& utf8)
{
    // MultiByteToWideChar fails on a length of 0, which the check below would take for bad UTF-8.
    if (utf8.empty()) {
        return WString();
    }
    // The first call only measures and the second fills. With an explicit length no terminator is
    // counted; the string keeps its own behind the text.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    Require(length > 0, "printed text is UTF-8");
    WString wide(static_cast<size_t>(length), 0);
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

// True when printing the rule keeps every bound. Negative bounds other than
// the open low end, and a range open at both ends (printed "*"), print in a
// form that reads differently.
bool RangesPrintExactly(const ValueConstraint* rule)
{
    for (int32_t i = 0; i < rule->count; ++i) {
        const ValueRange r = rule->items.ranges[i];
        if (r.low == VALUE_RANGE_OPEN_LOW && r.high == VALUE_RANGE_OPEN_HIGH) {
            return false;
        }
        const bool lowOk = r.low >= 0 || r.low == VALUE_RANGE_OPEN_LOW;
        // A negative high bound passes only when both bounds are VALUE_RANGE_OPEN_LOW. A range
        // from 3 to -1 has a good low bound but fails here.
        const bool highOk = r.high >= 0 || (r.high == VALUE_RANGE_OPEN_LOW && r.low == VALUE_RANGE_OPEN_LOW);
        if (!lowOk || !highOk) {
            return false;
        }
    }
    return true;
}

// True when every item prints whole and converts to UTF-8 and back as it is.
bool StringsPrintExactly(const ValueConstraint* rule)
{
    for (int32_t i = 0; i < rule->count; ++i) {
        size_t bytes = 0;
        for (const WCHAR* c = rule->items.strings[i]; *c != 0; ++c) {
            if (*c >= 0xD800 && *c <= 0xDFFF) {
                return false;
            }
            // With surrogates already turned away, each unit is a whole character of at most 3
            // bytes. 341 units of 3 bytes make 1023 and pass; 342 make 1026 and count as cut.
            bytes += *c < 0x80 ? 1 : (*c < 0x800 ? 2 : 3);
        }
        if (bytes > 1023) {
            return false;
        }
    }
    return true;
}

// Only the form of the answer is checked, not whether the rule ought to allow the value.
void CheckValue(const ValueConstraint* rule, const WCHAR* text)
{
    SettingValue value{};
    SettingValue_parse(text, &value);
    const int32_t allowed = ValueConstraint_check(rule, &value);
    Require(allowed == 0 || allowed == 1, "check gives 0 or 1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16) {
        return 0;
    }
    // An odd last byte is dropped: 5 input bytes give 2 units. They are copied because the input
    // need not be aligned for WCHAR.
    WString text(size / 2, 0);
    std::memcpy(text.data(), data, text.size() * sizeof(WCHAR));
    // Cuts the text at its first NUL, where the parser stops too, so that later comparisons cover
    // just what was parsed.
    text.resize(std::char_traits<WCHAR>::length(text.c_str()));
    const WString original = text;

    // fromText has to come first, since parse may rewrite the text in place. The rule from parse
    // also borrows that buffer, so text must stay alive and unresized until the rule is destroyed.
    ValueConstraint* owned = ValueConstraint_fromText(text.c_str());
    ValueConstraint* rule = ValueConstraint_parse(text.data());
    if (rule == nullptr || owned == nullptr) {
        ValueConstraint_destroy(&rule);
        ValueConstraint_destroy(&owned);
        return 0;
    }
    Require(owned->kind == rule->kind && owned->count == rule->count && owned->any == rule->any,
            "fromText parses as parse does");
    Require(rule->kind != VALUE_CONSTRAINT_STRINGS ? text == original : text.size() <= original.size(),
            "only string lists rewrite their text, never longer");

    // The last probe is the untouched copy, as text may have been rewritten by now.
    const WCHAR* probes[] = {WSTR(""), WSTR("0"), WSTR("1"), WSTR("7"), WSTR("yes"), WSTR("off"), WSTR("0x10"),
                             WSTR("4294967295"), WSTR("user"), WSTR("grouppolicy_machine"), original.c_str()};
    for (const WCHAR* probe : probes) {
        CheckValue(rule, probe);
    }
    if (rule->kind == VALUE_CONSTRAINT_STRINGS) {
        for (int32_t i = 0; i < rule->count; ++i) {
            Require(WildcardMatch(rule->items.strings[i], rule->items.strings[i]) == 1 ||
                        std::char_traits<WCHAR>::find(rule->items.strings[i],
                                                      std::char_traits<WCHAR>::length(rule->items.strings[i]),
                                                      u'*') != nullptr,
                    "an item without '*' matches itself");
            CheckValue(rule, rule->items.strings[i]);
        }
    }

    const std::string printed = Printed(rule);
    // Other rules are still printed above, but their output is not required to read back.
    const bool exact = rule->any == 0 && ((rule->kind == VALUE_CONSTRAINT_RANGES && RangesPrintExactly(rule)) ||
                                          rule->kind == VALUE_CONSTRAINT_BOOLEANS ||
                                          rule->kind == VALUE_CONSTRAINT_STRINGS);
    if (exact) {
        // Must outlive reparsed, which borrows this buffer just as rule borrows text.
        WString again = FromUtf8(printed);
        ValueConstraint* reparsed = ValueConstraint_parse(again.data());
        if (reparsed != nullptr) {
            Require(reparsed->kind == rule->kind, "a printed rule parses back to its kind");
            // Holds for cut items too, because the text being compared was already cut by the
            // first printing.
            Require(Printed(reparsed) == printed, "a printed rule prints again the same");
            if (rule->kind == VALUE_CONSTRAINT_RANGES) {
                // The counts are compared first, so memcmp runs only when both arrays hold that
                // many ranges.
                Require(reparsed->count == rule->count &&
                            std::memcmp(reparsed->items.ranges, rule->items.ranges,
                                        sizeof(ValueRange) * static_cast<size_t>(rule->count)) == 0,
                        "ranges parse back to the same bounds");
            }
            if (rule->kind == VALUE_CONSTRAINT_STRINGS && StringsPrintExactly(rule)) {
                Require(reparsed->count == rule->count, "string lists parse back to as many items");
                for (int32_t i = 0; i < rule->count; ++i) {
                    // Compares contents, since the two rules' items point into different buffers.
                    Require(WString(reparsed->items.strings[i]) == WString(rule->items.strings[i]),
                            "string lists parse back to the same items");
                }
            }
            ValueConstraint_destroy(&reparsed);
        }
    }
    ValueConstraint_destroy(&rule);
    ValueConstraint_destroy(&owned);
    return 0;
}
