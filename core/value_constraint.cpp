// Value rules: parsing a rule text into a ValueConstraint, testing a setting
// value against it, printing it back, and the '*' wildcard match.
//
// Sections: allocation of a rule; parsing (any rules, ranges, booleans,
// string lists); checking and the wildcard match; printing.
#include "core/value_constraint.h"

#include <charconv>
#include <cstring>

#include "core/dictionary.h"
#include "core/setting_value.h"
#include "core/utf8_output.h"
#include "errors/error_numbers.h"

namespace {

// ---- Allocation -----------------------------------------------------------

// A rule of kind with room for count items of itemSize bytes behind its
// header, its items pointer aimed there, the rest of the header zero; none
// when memory runs out. The items are left to the parser, which writes
// every one of them.
ValueConstraint* NewRule(int32_t kind, size_t count, size_t itemSize)
{
    static_assert(sizeof(ValueConstraint) % alignof(ValueRange) == 0);
    static_assert(sizeof(ValueConstraint) % alignof(WCHAR*) == 0);
    if (count > static_cast<size_t>(INT32_MAX) || count > (SIZE_MAX - sizeof(ValueConstraint)) / itemSize) {
        return nullptr;
    }
    auto* rule = static_cast<ValueConstraint*>(Memory_allocate(sizeof(ValueConstraint) + count * itemSize));
    if (rule == nullptr) {
        return nullptr;
    }
    *rule = ValueConstraint{};
    rule->kind = kind;
    rule->count = static_cast<int32_t>(count);
    void* items = rule + 1;
    switch (kind) {
        case VALUE_CONSTRAINT_RANGES: rule->items.ranges = static_cast<ValueRange*>(items); break;
        case VALUE_CONSTRAINT_BOOLEANS: rule->items.flags = static_cast<uint32_t*>(items); break;
        default: rule->items.strings = static_cast<WCHAR**>(items); break;
    }
    return rule;
}

// ---- Parsing --------------------------------------------------------------

// A range bound is read from at most this many characters.
constexpr size_t BOUND_CHARACTERS = 19;

bool IsNumericCharacter(WCHAR c)
{
    return (c >= u'0' && c <= u'9') || c == u'-' || c == u',';
}

// The bound in text[0, length): the unsigned reading of its first 19
// characters, stored as a signed number; 0 when it does not read.
int32_t ReadBound(const WCHAR* text, size_t length)
{
    uint32_t integer = 0;
    if (SettingValue_readInteger(text, length < BOUND_CHARACTERS ? length : BOUND_CHARACTERS, &integer) != 0) {
        return 0;
    }
    return static_cast<int32_t>(integer);
}

// One item of a range rule: text[0, length), which holds no comma.
ValueRange ReadRange(const WCHAR* item, size_t length)
{
    size_t dash = 0;
    while (dash < length && item[dash] != u'-') {
        ++dash;
    }
    ValueRange range;
    range.low = dash > 0 ? ReadBound(item, dash) : VALUE_RANGE_OPEN_LOW;
    if (dash == length) {
        range.high = range.low;
    } else if (dash + 1 < length) {
        range.high = ReadBound(item + dash + 1, length - dash - 1);
    } else {
        range.high = VALUE_RANGE_OPEN_HIGH;
    }
    return range;
}

ValueConstraint* ParseRanges(const WCHAR* text, size_t count)
{
    ValueConstraint* rule = NewRule(VALUE_CONSTRAINT_RANGES, count, sizeof(ValueRange));
    if (rule == nullptr) {
        return nullptr;
    }
    const WCHAR* item = text;
    for (size_t i = 0; i < count; ++i) {
        size_t length = 0;
        while (item[length] != 0 && item[length] != u',') {
            ++length;
        }
        rule->items.ranges[i] = ReadRange(item, length);
        item += length + 1;  // past the comma; the last item ends the loop
    }
    return rule;
}

// True when text[0, length) equals word (lower case ASCII) without regard to
// the case of A-Z.
bool EqualsWord(const WCHAR* text, size_t length, const char* word)
{
    if (std::strlen(word) != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        WCHAR c = text[i];
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<WCHAR>(c - u'A' + u'a');
        }
        if (c != static_cast<WCHAR>(word[i])) {
            return false;
        }
    }
    return true;
}

enum class BooleanReading { Rule, NotBooleans, OutOfMemory };

// The item at text as a VALUE_CONSTRAINT_TRUE or _FALSE flag, 0 when it is
// neither word; *length gets the item's length.
uint32_t BooleanFlag(const WCHAR* text, size_t* length)
{
    size_t n = 0;
    while (text[n] != 0 && text[n] != u',') {
        ++n;
    }
    *length = n;
    if (EqualsWord(text, n, "true")) {
        return VALUE_CONSTRAINT_TRUE;
    }
    return EqualsWord(text, n, "false") ? static_cast<uint32_t>(VALUE_CONSTRAINT_FALSE) : 0;
}

// The lengths of the words "true" and "false".
constexpr size_t SHORTEST_WORD = 4;
constexpr size_t LONGEST_WORD = 5;

// Reads text, of count items the first of which has firstLength units, as a
// list of "true"/"false" items. Gives up (NotBooleans) at the first other
// item, having freed what it made.
BooleanReading ParseBooleans(const WCHAR* text, size_t count, size_t firstLength, ValueConstraint** result)
{
    // Most texts are no booleans from their first item on: that is seen
    // before the rule is allocated, mostly from the item's length alone. A
    // text that begins with a word is read into the rule, which is dropped
    // when a later item is no word.
    size_t wordLength = 0;
    if (firstLength < SHORTEST_WORD || firstLength > LONGEST_WORD || BooleanFlag(text, &wordLength) == 0) {
        return BooleanReading::NotBooleans;
    }
    ValueConstraint* rule = NewRule(VALUE_CONSTRAINT_BOOLEANS, count, sizeof(uint32_t));
    if (rule == nullptr) {
        return BooleanReading::OutOfMemory;
    }
    const WCHAR* item = text;
    for (size_t i = 0; i < count; ++i) {
        size_t length = 0;
        rule->items.flags[i] = BooleanFlag(item, &length);
        if (rule->items.flags[i] == 0) {
            ValueConstraint_destroy(&rule);
            return BooleanReading::NotBooleans;
        }
        item += length + 1;
    }
    *result = rule;
    return BooleanReading::Rule;
}

// What one pass over a rule text tells each reading of it.
struct TextShape {
    size_t commas = 0;       // every comma
    size_t firstLength = 0;  // units before the first comma (the whole text without one)
    size_t listItems = 1;    // items of the text read as a string list
    bool numeric = true;     // nothing but digits, '-' and ','
    bool escapes = false;    // a "\," or "\\" that a string list reads as one unit
};

TextShape ShapeOf(const WCHAR* text)
{
    TextShape shape;
    bool escaped = false;  // the unit after an escaping backslash, which a list takes as it is
    bool first = true;
    size_t length = 0;
    for (; text[length] != 0; ++length) {
        const WCHAR c = text[length];
        shape.numeric = shape.numeric && IsNumericCharacter(c);
        if (c == u',') {
            ++shape.commas;
            if (first) {
                shape.firstLength = length;
                first = false;
            }
        }
        if (escaped) {
            escaped = false;
        } else if (c == u'\\' && (text[length + 1] == u',' || text[length + 1] == u'\\')) {
            escaped = true;
            shape.escapes = true;
        } else if (c == u',') {
            ++shape.listItems;
        }
    }
    if (first) {
        shape.firstLength = length;
    }
    return shape;
}

// Splits text in place into its items: "\," is a comma inside an item, "\\"
// one backslash, a backslash before anything else stays, and every other
// comma ends an item and becomes NUL. count is the number of items so read
// and escapes whether any escape occurs (as ShapeOf tells them), so that
// the rule is made before the text changes, and the text is left as it was
// when the rule cannot be made.
ValueConstraint* ParseStrings(WCHAR* text, size_t count, bool escapes)
{
    ValueConstraint* rule = NewRule(VALUE_CONSTRAINT_STRINGS, count, sizeof(WCHAR*));
    if (rule == nullptr) {
        return nullptr;
    }
    size_t item = 0;
    rule->items.strings[item] = text;
    if (!escapes) {
        // Every item stays where it is: only the comma after it becomes its end.
        for (WCHAR* c = text; *c != 0; ++c) {
            if (*c == u',') {
                *c = 0;
                rule->items.strings[++item] = c + 1;
            }
        }
    } else {
        // The unescaped text is never longer than the text read so far, so
        // it is written over the same buffer behind the read position.
        WCHAR* write = text;
        for (const WCHAR* read = text; *read != 0; ++read) {
            if (*read == u'\\' && (read[1] == u',' || read[1] == u'\\')) {
                *write++ = *++read;
            } else if (*read == u',') {
                *write++ = 0;
                rule->items.strings[++item] = write;
            } else {
                *write++ = *read;
            }
        }
        *write = 0;
    }
    for (int32_t i = 0; i < rule->count; ++i) {
        const WCHAR* s = rule->items.strings[i];
        if (s[0] == u'*' && s[1] == 0) {
            rule->any = 1;
        }
    }
    return rule;
}

// ---- Checking -------------------------------------------------------------

WCHAR FoldUpper(WCHAR c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - u'a' + u'A') : c;
}

bool CheckItems(const ValueConstraint* rule, const SettingValue* value)
{
    switch (rule->kind) {
        case VALUE_CONSTRAINT_RANGES: {
            if ((value->kind & SETTING_VALUE_INTEGER) == 0) {
                return false;
            }
            const auto integer = static_cast<int32_t>(value->integer);
            for (int32_t i = 0; i < rule->count; ++i) {
                if (rule->items.ranges[i].low <= integer && integer <= rule->items.ranges[i].high) {
                    return true;
                }
            }
            return false;
        }
        case VALUE_CONSTRAINT_BOOLEANS: {
            if ((value->kind & SETTING_VALUE_BOOLEAN) == 0) {
                return false;
            }
            const uint32_t wanted = value->boolean != 0 ? VALUE_CONSTRAINT_TRUE : VALUE_CONSTRAINT_FALSE;
            for (int32_t i = 0; i < rule->count; ++i) {
                if (rule->items.flags[i] == wanted) {
                    return true;
                }
            }
            return false;
        }
        case VALUE_CONSTRAINT_STRINGS: {
            if (value->text == nullptr) {
                return false;
            }
            for (int32_t i = 0; i < rule->count; ++i) {
                const WCHAR* item = rule->items.strings[i];
                if (_wcsicmp(value->text, item) == 0 || WildcardMatch(value->text, item) != 0) {
                    return true;
                }
            }
            return false;
        }
        default:
            return false;
    }
}

// ---- Printing -------------------------------------------------------------

// Bytes through which a string item is converted to UTF-8; an item whose
// UTF-8 form does not fit is printed cut, ending in '+'.
constexpr size_t PRINT_BUFFER_BYTES = 1024;
constexpr size_t PRINT_CUT_BYTES = PRINT_BUFFER_BYTES - 2;

// Where a rule is printed: each piece of its text goes to write.
struct Sink {
    ValueConstraintWriter write;
    void* context;

    void bytes(const char* data, size_t length) const { write(data, length, context); }
    void text(const char* data) const { write(data, std::strlen(data), context); }
};

void WriteToStream(const char* bytes, size_t length, void* stream)
{
    std::fwrite(bytes, 1, length, static_cast<FILE*>(stream));
}

// A number as "%ld" prints it, without the cost of parsing a format.
void PrintNumber(long number, const Sink& out)
{
    char text[24];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, number);
    out.bytes(text, static_cast<size_t>(written.ptr - text));
}

void PrintRanges(const ValueConstraint* rule, const Sink& out)
{
    if (rule->any != 0) {
        out.text("*");
        return;
    }
    for (int32_t i = 0; i < rule->count; ++i) {
        const long low = rule->items.ranges[i].low;
        const long high = rule->items.ranges[i].high;
        if (i > 0) {
            out.text(",");
        }
        if (low == high) {
            PrintNumber(low, out);
        } else if (low == VALUE_RANGE_OPEN_LOW && high == VALUE_RANGE_OPEN_HIGH) {
            out.text("*");
        } else if (low == VALUE_RANGE_OPEN_LOW) {
            out.text("-");
            PrintNumber(high, out);
        } else if (high == VALUE_RANGE_OPEN_HIGH) {
            PrintNumber(low, out);
            out.text("-");
        } else {
            PrintNumber(low, out);
            out.text("-");
            PrintNumber(high, out);
        }
    }
}

void PrintBooleans(const ValueConstraint* rule, const Sink& out)
{
    if (rule->any != 0) {
        out.text("*");
        return;
    }
    bool hasTrue = false;
    bool hasFalse = false;
    for (int32_t i = 0; i < rule->count; ++i) {
        hasTrue = hasTrue || rule->items.flags[i] == VALUE_CONSTRAINT_TRUE;
        hasFalse = hasFalse || rule->items.flags[i] == VALUE_CONSTRAINT_FALSE;
    }
    if (hasTrue && hasFalse) {
        out.text(rule->items.flags[0] == VALUE_CONSTRAINT_TRUE ? "true,false" : "false,true");
    } else if (hasTrue) {
        out.text("true");
    } else if (hasFalse) {
        out.text("false");
    } else {
        out.text("[INVALID]");
    }
}

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }

// Bytes of the first units of text in codePage (0 when they do not convert).
size_t ConvertedBytes(const WCHAR* text, size_t units, UINT codePage)
{
    if (units == 0) {
        return 0;
    }
    const int bytes =
        WideCharToMultiByte(codePage, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    return bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

// The number of code units at the start of text (of length units) whose
// form in codePage takes at most limit bytes, never splitting a surrogate
// pair.
size_t PrefixFitting(const WCHAR* text, size_t length, size_t limit, UINT codePage)
{
    // The converted size grows with the units taken: bisect for the last
    // count that fits.
    size_t low = 0;
    size_t high = length;
    while (low < high) {
        const size_t middle = low + (high - low + 1) / 2;
        if (ConvertedBytes(text, middle, codePage) <= limit) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    if (low > 0 && low < length && IsHighSurrogate(text[low - 1])) {
        --low;
    }
    return low;
}

// Writes bytes[0, length) so that ValueConstraint_parse reads the same item
// back: a comma as "\,", a backslash followed by a comma or a backslash or
// ending the item as "\\", everything else as it is. next is the byte that
// follows in the item (0 at its end). UTF-8 never uses the bytes of ',' and
// '\' inside a multi-byte character, so escaping the bytes escapes the
// characters.
void PrintEscaped(const char* bytes, size_t length, char next, const Sink& out)
{
    // Most items hold neither byte that may need an escape: they go out in
    // one piece, whatever follows them.
    if (std::memchr(bytes, ',', length) == nullptr && std::memchr(bytes, '\\', length) == nullptr) {
        out.bytes(bytes, length);
        return;
    }
    // Bytes that need no escape go out in runs, one write a run.
    size_t run = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = bytes[i];
        const char after = i + 1 < length ? bytes[i + 1] : next;
        const char* escaped = nullptr;
        if (c == ',') {
            escaped = "\\,";
        } else if (c == '\\' && (after == 0 || after == ',' || after == '\\')) {
            escaped = "\\\\";
        }
        if (escaped != nullptr) {
            out.bytes(bytes + run, i - run);
            out.text(escaped);
            run = i + 1;
        }
    }
    out.bytes(bytes + run, length - run);
}

// An item as a listing shows it, in codePage: whole when it fits the
// listing buffer with its terminator, else its first 1022 bytes (to a
// character boundary) and '+', escaped as the item that this text reads
// back as.
void PrintListed(const WCHAR* item, const Sink& out, UINT codePage)
{
    char buffer[PRINT_BUFFER_BYTES];
    // An ASCII item, the usual one, is the same in every code page.
    size_t ascii = 0;
    for (; ascii + 1 < sizeof buffer && item[ascii] != 0 && item[ascii] < 0x80; ++ascii) {
        buffer[ascii] = static_cast<char>(item[ascii]);
    }
    if (item[ascii] == 0) {
        PrintEscaped(buffer, ascii, 0, out);
        return;
    }
    int written = WideCharToMultiByte(codePage, 0, item, -1, buffer, static_cast<int>(sizeof(buffer)), nullptr,
                                      nullptr);
    if (written > 0) {
        PrintEscaped(buffer, static_cast<size_t>(written) - 1, 0, out);
        return;
    }
    const size_t units = PrefixFitting(item, wcslen(item), PRINT_CUT_BYTES, codePage);
    written = units == 0 ? 0
                         : WideCharToMultiByte(codePage, 0, item, static_cast<int>(units), buffer,
                                               static_cast<int>(PRINT_CUT_BYTES), nullptr, nullptr);
    const size_t length = written > 0 ? static_cast<size_t>(written) : 0;
    buffer[length] = '+';
    PrintEscaped(buffer, length + 1, 0, out);
}

// An item whole in UTF-8, converted in pieces so that no length is too long.
void PrintWhole(const WCHAR* item, const Sink& out)
{
    char buffer[UTF8_OUTPUT_PIECE_BYTES];
    while (*item != 0) {
        size_t piece = 0;
        const int written = Utf8Output_convertPiece(item, buffer, &piece);
        if (written <= 0) {
            return;
        }
        // The units after the piece start with the byte of an ASCII unit, or
        // with one that is neither ',' nor '\\'.
        const WCHAR following = item[piece];
        const char next = following == 0 ? 0 : (following < 0x80 ? static_cast<char>(following) : 'x');
        PrintEscaped(buffer, static_cast<size_t>(written), next, out);
        item += piece;
    }
}

void PrintStrings(const ValueConstraint* rule, const Sink& out, ValueConstraintText form)
{
    if (rule->any != 0) {
        return;
    }
    for (int32_t i = 0; i < rule->count; ++i) {
        if (i > 0) {
            out.text(",");
        }
        switch (form) {
            case VALUE_CONSTRAINT_TEXT_EXPORT: PrintWhole(rule->items.strings[i], out); break;
            case VALUE_CONSTRAINT_TEXT_LISTING: PrintListed(rule->items.strings[i], out, CP_ACP); break;
            default: PrintListed(rule->items.strings[i], out, CP_UTF8); break;
        }
    }
}

}  // namespace

ValueConstraint* ValueConstraint_parse(WCHAR* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    if (text[0] == 0) {
        ValueConstraint* rule = NewRule(VALUE_CONSTRAINT_STRINGS, 0, sizeof(WCHAR*));
        if (rule != nullptr) {
            rule->any = 1;
        }
        return rule;
    }
    if (text[0] == u'*' && text[1] == 0) {
        ValueConstraint* rule = NewRule(VALUE_CONSTRAINT_RANGES, 0, sizeof(ValueRange));
        if (rule != nullptr) {
            rule->any = 1;
        }
        return rule;
    }
    const TextShape shape = ShapeOf(text);
    const size_t count = shape.commas + 1;
    if (shape.numeric) {
        return ParseRanges(text, count);
    }
    ValueConstraint* rule = nullptr;
    switch (ParseBooleans(text, count, shape.firstLength, &rule)) {
        case BooleanReading::Rule: return rule;
        case BooleanReading::OutOfMemory: return nullptr;
        case BooleanReading::NotBooleans: break;
    }
    return ParseStrings(text, shape.listItems, shape.escapes);
}

ValueConstraint* ValueConstraint_fromText(const WCHAR* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = wcslen(text);
    auto* copy = static_cast<WCHAR*>(Memory_allocate((length + 1) * sizeof(WCHAR)));
    if (copy == nullptr) {
        return nullptr;
    }
    std::memcpy(copy, text, (length + 1) * sizeof(WCHAR));
    ValueConstraint* rule = ValueConstraint_parse(copy);
    if (rule == nullptr) {
        Memory_free(copy);
        return nullptr;
    }
    rule->text = copy;
    return rule;
}

int32_t ValueConstraint_createAny(ValueConstraint** rule, int32_t kind)
{
    if (rule == nullptr) {
        return -1;
    }
    *rule = NewRule(kind, 0, sizeof(WCHAR*));
    if (*rule == nullptr) {
        return ZEL_ERROR_OUT_OF_MEMORY;
    }
    (*rule)->any = 1;
    return 0;
}

void ValueConstraint_destroy(ValueConstraint** rule)
{
    if (rule == nullptr || *rule == nullptr) {
        return;
    }
    Memory_free((*rule)->text);
    Memory_free(*rule);
    *rule = nullptr;
}

void ValueConstraint_destroyDictionary(Dictionary** rules)
{
    if (rules == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < Dictionary_count(*rules); ++i) {
        auto* rule = static_cast<ValueConstraint*>(Dictionary_at(*rules, i)->value);
        ValueConstraint_destroy(&rule);
    }
    Dictionary_destroy(rules);
}

int32_t ValueConstraint_check(const ValueConstraint* rule, const SettingValue* value)
{
    if (rule == nullptr || value == nullptr) {
        return 0;
    }
    if (rule->any != 0) {
        const bool readsAsNumber = (value->kind & (SETTING_VALUE_BOOLEAN | SETTING_VALUE_INTEGER)) != 0;
        return (readsAsNumber || rule->kind == VALUE_CONSTRAINT_STRINGS) ? 1 : 0;
    }
    return CheckItems(rule, value) ? 1 : 0;
}

int32_t WildcardMatch(const WCHAR* text, const WCHAR* pattern)
{
    if (text == nullptr || pattern == nullptr) {
        return 0;
    }
    // Matching the rest after a '*' from each text position in turn, as the
    // rule reads, only ever needs to go back to the latest '*': an earlier
    // star can absorb whatever a later one could. So one saved position
    // replaces the recursion, and a long pattern costs no stack.
    const WCHAR* starPattern = nullptr;  // just after the latest '*'
    const WCHAR* starText = nullptr;     // where the text stood for it
    for (;;) {
        if (*pattern == u'*') {
            starPattern = ++pattern;
            starText = text;
            continue;
        }
        if (*text == 0) {
            if (*pattern == 0) {
                return 1;
            }
        } else if (*pattern != 0 && FoldUpper(*text) == FoldUpper(*pattern)) {
            ++text;
            ++pattern;
            continue;
        }
        // Mismatch: let the latest '*' take one more character, if any is left.
        if (starPattern == nullptr || *starText == 0) {
            return 0;
        }
        pattern = starPattern;
        text = ++starText;
    }
}

void ValueConstraint_print(const ValueConstraint* rule, FILE* stream)
{
    ValueConstraint_printAs(rule, stream, VALUE_CONSTRAINT_TEXT_UTF8);
}

void ValueConstraint_printAs(const ValueConstraint* rule, FILE* stream, ValueConstraintText form)
{
    if (stream == nullptr) {
        return;
    }
    ValueConstraint_printTo(rule, form, WriteToStream, stream);
}

void ValueConstraint_printTo(const ValueConstraint* rule, ValueConstraintText form, ValueConstraintWriter write,
                             void* context)
{
    if (rule == nullptr || write == nullptr) {
        return;
    }
    const Sink out{write, context};
    switch (rule->kind) {
        case VALUE_CONSTRAINT_RANGES: PrintRanges(rule, out); break;
        case VALUE_CONSTRAINT_BOOLEANS: PrintBooleans(rule, out); break;
        case VALUE_CONSTRAINT_STRINGS: PrintStrings(rule, out, form); break;
        default: out.text("*INVALID*"); break;
    }
}
