// The C runtime's wide-string functions over the 16-bit WCHAR of the POSIX
// build, with the rules of the Windows C runtime in its default "C" locale:
// only the letters a-z and A-Z change case, only the ASCII blanks are white
// space, and long / unsigned long have the 32-bit range they have there, so
// that a number reads the same in both builds.

#include "platform/api/crt_wide.h"

#include <cerrno>
#include <cstdint>

namespace {

constexpr int32_t kLongMax = INT32_MAX;
constexpr int32_t kLongMin = INT32_MIN;
constexpr uint32_t kUnsignedLongMax = UINT32_MAX;

inline WCHAR foldToLower(WCHAR character) {
    return (character >= u'A' && character <= u'Z') ? static_cast<WCHAR>(character + (u'a' - u'A')) : character;
}

// Difference of two code units as the C runtime returns it: the sign of the
// first difference, compared as unsigned values.
inline int difference(WCHAR left, WCHAR right) {
    return static_cast<int>(left) - static_cast<int>(right);
}

// Value of a digit in bases up to 36, or 36 for anything else.
inline unsigned digitValue(WCHAR character) {
    if (character >= u'0' && character <= u'9') {
        return character - u'0';
    }
    if (character >= u'a' && character <= u'z') {
        return character - u'a' + 10;
    }
    if (character >= u'A' && character <= u'Z') {
        return character - u'A' + 10;
    }
    return 36;
}

// The common scan of wcstol and wcstoul: white space, a sign, the base
// prefix, then digits. The magnitude saturates at limit (with *overflow
// set); *end gets the first unread character, or text when no digit was
// read.
uint32_t scanNumber(const WCHAR* text, WCHAR** end, int base, uint32_t limit, bool* negative, bool* overflow) {
    const WCHAR* position = text;
    *negative = false;
    *overflow = false;
    if (base < 0 || base == 1 || base > 36) {
        if (end != nullptr) {
            *end = const_cast<WCHAR*>(text);
        }
        errno = EINVAL;
        return 0;
    }
    while (iswspace(*position)) {
        ++position;
    }
    if (*position == u'-' || *position == u'+') {
        *negative = (*position == u'-');
        ++position;
    }
    const bool hexPrefix = position[0] == u'0' && (position[1] == u'x' || position[1] == u'X') &&
                           digitValue(position[2]) < 16;
    if ((base == 0 || base == 16) && hexPrefix) {
        position += 2;
        base = 16;
    } else if (base == 0) {
        base = (position[0] == u'0') ? 8 : 10;
    }

    const WCHAR* digitsStart = position;
    uint64_t magnitude = 0;
    for (unsigned digit; (digit = digitValue(*position)) < static_cast<unsigned>(base); ++position) {
        if (!*overflow) {
            magnitude = magnitude * static_cast<unsigned>(base) + digit;
            if (magnitude > limit) {
                *overflow = true;
            }
        }
    }
    if (end != nullptr) {
        *end = const_cast<WCHAR*>(position == digitsStart ? text : position);
    }
    if (*overflow) {
        errno = ERANGE;
        return limit;
    }
    return static_cast<uint32_t>(magnitude);
}

}  // namespace

size_t wcslen(const WCHAR* text) {
    const WCHAR* end = text;
    while (*end != 0) {
        ++end;
    }
    return static_cast<size_t>(end - text);
}

int wcscmp(const WCHAR* left, const WCHAR* right) {
    while (*left != 0 && *left == *right) {
        ++left;
        ++right;
    }
    return difference(*left, *right);
}

int wcsncmp(const WCHAR* left, const WCHAR* right, size_t count) {
    for (; count > 0; --count, ++left, ++right) {
        if (*left != *right || *left == 0) {
            return difference(*left, *right);
        }
    }
    return 0;
}

int _wcsicmp(const WCHAR* left, const WCHAR* right) {
    WCHAR l;
    WCHAR r;
    do {
        l = foldToLower(*left++);
        r = foldToLower(*right++);
    } while (l != 0 && l == r);
    return difference(l, r);
}

int _wcsnicmp(const WCHAR* left, const WCHAR* right, size_t count) {
    for (; count > 0; --count) {
        const WCHAR l = foldToLower(*left++);
        const WCHAR r = foldToLower(*right++);
        if (l != r || l == 0) {
            return difference(l, r);
        }
    }
    return 0;
}

const WCHAR* wcschr(const WCHAR* text, WCHAR character) {
    for (;; ++text) {
        if (*text == character) {
            return text;
        }
        if (*text == 0) {
            return nullptr;
        }
    }
}

WCHAR* wcschr(WCHAR* text, WCHAR character) {
    return const_cast<WCHAR*>(wcschr(static_cast<const WCHAR*>(text), character));
}

const WCHAR* wcsrchr(const WCHAR* text, WCHAR character) {
    const WCHAR* found = nullptr;
    for (;; ++text) {
        if (*text == character) {
            found = text;
        }
        if (*text == 0) {
            return found;
        }
    }
}

WCHAR* wcsrchr(WCHAR* text, WCHAR character) {
    return const_cast<WCHAR*>(wcsrchr(static_cast<const WCHAR*>(text), character));
}

const WCHAR* wcsstr(const WCHAR* text, const WCHAR* pattern) {
    if (*pattern == 0) {
        return text;
    }
    const size_t patternLength = wcslen(pattern);
    for (; *text != 0; ++text) {
        if (*text == *pattern && wcsncmp(text, pattern, patternLength) == 0) {
            return text;
        }
    }
    return nullptr;
}

WCHAR* wcsstr(WCHAR* text, const WCHAR* pattern) {
    return const_cast<WCHAR*>(wcsstr(static_cast<const WCHAR*>(text), pattern));
}

WCHAR* wcscpy(WCHAR* destination, const WCHAR* source) {
    WCHAR* out = destination;
    while ((*out++ = *source++) != 0) {
    }
    return destination;
}

WCHAR* wcsncpy(WCHAR* destination, const WCHAR* source, size_t count) {
    size_t index = 0;
    for (; index < count && source[index] != 0; ++index) {
        destination[index] = source[index];
    }
    for (; index < count; ++index) {
        destination[index] = 0;
    }
    return destination;
}

WCHAR* wcscat(WCHAR* destination, const WCHAR* source) {
    wcscpy(destination + wcslen(destination), source);
    return destination;
}

long wcstol(const WCHAR* text, WCHAR** end, int base) {
    bool negative;
    bool overflow;
    // The magnitude of the most negative value is one more than the largest.
    const uint32_t magnitude = scanNumber(text, end, base, static_cast<uint32_t>(kLongMax) + 1u, &negative, &overflow);
    if (negative) {
        if (overflow) {
            return kLongMin;
        }
        return -static_cast<long>(magnitude);
    }
    if (overflow || magnitude > static_cast<uint32_t>(kLongMax)) {
        errno = ERANGE;
        return kLongMax;
    }
    return static_cast<long>(magnitude);
}

unsigned long wcstoul(const WCHAR* text, WCHAR** end, int base) {
    bool negative;
    bool overflow;
    const uint32_t magnitude = scanNumber(text, end, base, kUnsignedLongMax, &negative, &overflow);
    if (overflow) {
        return kUnsignedLongMax;
    }
    // As in C, a negated magnitude wraps around in the unsigned type (32 bits
    // wide on Windows).
    return negative ? static_cast<uint32_t>(0u - magnitude) : magnitude;
}

WCHAR towupper(WCHAR character) {
    return (character >= u'a' && character <= u'z') ? static_cast<WCHAR>(character - (u'a' - u'A')) : character;
}

WCHAR towlower(WCHAR character) {
    return foldToLower(character);
}

int iswspace(WCHAR character) {
    return character == u' ' || (character >= u'\t' && character <= u'\r');
}
