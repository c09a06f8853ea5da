// Value rules: the allowed values of a region's evidence entry, of a lockdown
// profile setting and of the LockdownProfiles delegation setting, written as
// text: integer ranges ("1-5,7"), booleans ("true,false"), strings with '*'
// wildcards ("grouppolicy_*,user"), or "*" for any number or boolean.
//
// A rule is one allocation: the header below followed by its items.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/zel_platform.h"

struct Dictionary;
struct SettingValue;

// Rule kinds.
enum : int32_t {
    VALUE_CONSTRAINT_RANGES = 0,
    VALUE_CONSTRAINT_BOOLEANS = 2,
    VALUE_CONSTRAINT_STRINGS = 3,
};

// Item words of a boolean rule.
enum : uint32_t {
    VALUE_CONSTRAINT_FALSE = 1,
    VALUE_CONSTRAINT_TRUE = 2,
};

// One range of a range rule, both ends included.
struct ValueRange {
    int32_t low;
    int32_t high;
};

// Range bounds that stand for an open end.
constexpr int32_t VALUE_RANGE_OPEN_LOW = INT32_MIN;
constexpr int32_t VALUE_RANGE_OPEN_HIGH = INT32_MAX;

struct ValueConstraint {
    int32_t kind;   // VALUE_CONSTRAINT_*
    int32_t any;    // non-zero: accepts any value (see ValueConstraint_check)
    WCHAR* text;    // owned copy of the rule text (ValueConstraint_fromText), else none
    int32_t count;  // number of items
    // The items, stored right behind this header in the same allocation; the
    // member that is valid follows kind.
    union {
        ValueRange* ranges;  // VALUE_CONSTRAINT_RANGES
        uint32_t* flags;     // VALUE_CONSTRAINT_BOOLEANS: VALUE_CONSTRAINT_FALSE or _TRUE each
        WCHAR** strings;     // VALUE_CONSTRAINT_STRINGS: pieces of the rule text
    } items;
};

// Parses a rule text, rewriting it in place when it is a string list (escapes
// resolved, item ends overwritten with NUL). The rule borrows the text, which
// must outlive it. Returns the new rule, or none when memory runs out (or
// text is none).
ValueConstraint* ValueConstraint_parse(WCHAR* text);

// Like ValueConstraint_parse, on a private copy of text that the rule owns
// and frees with itself. Returns the new rule, or none when memory runs out.
ValueConstraint* ValueConstraint_fromText(const WCHAR* text);

// Makes a rule of the given kind with any set and no items. Returns 0, -1
// when rule is none, or 2302 when memory runs out (*rule is then none).
int32_t ValueConstraint_createAny(ValueConstraint** rule, int32_t kind);

// Frees the rule and its owned text copy, and sets *rule to none.
void ValueConstraint_destroy(ValueConstraint** rule);

// Frees every rule a Dictionary of name -> ValueConstraint holds, then the
// Dictionary, and sets *rules to none; the names stay their owner's. A
// Dictionary that is none is left alone.
void ValueConstraint_destroyDictionary(Dictionary** rules);

// 1 when the rule allows the value, else 0 (also for a missing argument).
int32_t ValueConstraint_check(const ValueConstraint* rule, const SettingValue* value);

// Writes the rule as text to stream (UTF-8 for string items). String items
// are escaped so that ValueConstraint_parse reads the same items back, except
// an item longer than 1022 UTF-8 bytes, which is printed cut and ending in
// '+'. Range bounds print as signed numbers and a range open at both ends as
// "*", so a bound of 2^31 or more, or an item "-", does not read back as the
// same range. Never fails.
void ValueConstraint_print(const ValueConstraint* rule, FILE* stream);

// The text forms of ValueConstraint_printAs.
enum ValueConstraintText : int32_t {
    VALUE_CONSTRAINT_TEXT_UTF8 = 0,     // as ValueConstraint_print: UTF-8, long items cut
    VALUE_CONSTRAINT_TEXT_LISTING = 1,  // a console listing: the ANSI code page, long items cut
    VALUE_CONSTRAINT_TEXT_EXPORT = 2,   // an exported file: UTF-8, every item whole
};

// Writes the rule as ValueConstraint_print does, with string items in the
// given form. In the two cut forms an item whose text does not fit 1023
// bytes is printed as its first 1022 bytes and '+'; the export form writes
// every item whole, so that it reads back as the same item.
void ValueConstraint_printAs(const ValueConstraint* rule, FILE* stream, ValueConstraintText form);

// Takes one piece of a printed rule: length bytes (none or more) at bytes.
typedef void (*ValueConstraintWriter)(const char* bytes, size_t length, void* context);

// Writes the rule as ValueConstraint_printAs writes it to a stream, the
// same bytes in the same order, handing them to write piece by piece.
void ValueConstraint_printTo(const ValueConstraint* rule, ValueConstraintText form, ValueConstraintWriter write,
                             void* context);

// 1 when pattern matches the whole of text, else 0. '*' matches any run of
// characters, also an empty one; other characters compare with the letters
// a-z folded to upper case.
int32_t WildcardMatch(const WCHAR* text, const WCHAR* pattern);
