// printf-style console output in which "%S" (and "%lS", "%ls") takes a
// WCHAR text, shared by both builds.
//
// The format is read here, one conversion at a time. A WCHAR text is
// converted to the ANSI code page with WideCharToMultiByte and laid out
// with the conversion's flags, width and precision as "%s" lays out bytes
// (the precision limits the bytes written and never cuts a UTF-8
// character). A narrow "%s" is laid out here too. Every other conversion
// takes its argument by its own type and hands that one value to the C
// library's snprintf, so the C library's rules hold for numbers, and no
// va_list is ever shared with the C library. "%n" is not supported: its
// argument is consumed and nothing is stored.
#include "platform/api/console.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "platform/zel_platform.h"

namespace {

// Bytes of output laid into a bounded buffer; length counts all of them,
// also those that did not fit.
struct Output {
    char* buffer;
    size_t capacity;  // bytes the text may take, the terminator excluded
    size_t length;
    bool failed;
};

void Append(Output& out, const char* text, size_t count) {
    if (out.length < out.capacity) {
        size_t room = out.capacity - out.length;
        std::memcpy(out.buffer + out.length, text, count < room ? count : room);
    }
    out.length += count;
}

void Pad(Output& out, char fill, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Append(out, &fill, 1);
    }
}

// One parsed conversion specification.
struct Conversion {
    char flags[6];
    size_t flagCount;
    bool leftAlign;
    bool hasWidth;
    size_t width;
    bool hasPrecision;
    size_t precision;
    char length[3];  // "", "hh", "h", "l", "ll", "j", "z", "t", "L"
    char type;
};

// Lays out text[0..count) as "%s" does with the conversion's width and
// alignment (the precision has already cut the text).
void AppendField(Output& out, const Conversion& conversion, const char* text, size_t count) {
    size_t padding = conversion.hasWidth && conversion.width > count ? conversion.width - count : 0;
    if (!conversion.leftAlign) Pad(out, ' ', padding);
    Append(out, text, count);
    if (conversion.leftAlign) Pad(out, ' ', padding);
}

// Longest prefix of text[0..count) of at most limit bytes that ends on a
// character boundary of the ANSI code page.
size_t CutAt(const char* text, size_t count, size_t limit) {
    if (count <= limit) {
        return count;
    }
    size_t cut = limit;
    if (GetACP() == CP_UTF8) {
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
    }
    return cut;
}

void AppendNarrowText(Output& out, const Conversion& conversion, const char* text) {
    if (text == nullptr) {
        text = "(null)";
    }
    size_t count = conversion.hasPrecision ? strnlen(text, conversion.precision) : std::strlen(text);
    AppendField(out, conversion, text, count);
}

void AppendWideText(Output& out, const Conversion& conversion, const WCHAR* text) {
    if (text == nullptr) {
        AppendNarrowText(out, conversion, nullptr);
        return;
    }
    if (text[0] == 0) {
        AppendField(out, conversion, "", 0);
        return;
    }
    int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        out.failed = true;
        return;
    }
    char local[512];
    char* narrow = local;
    if (static_cast<size_t>(needed) > sizeof local) {
        narrow = static_cast<char*>(Memory_allocate(static_cast<size_t>(needed)));
        if (narrow == nullptr) {
            out.failed = true;
            return;
        }
    }
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, needed, nullptr, nullptr) == needed) {
        size_t count = static_cast<size_t>(needed) - 1;
        if (conversion.hasPrecision) {
            count = CutAt(narrow, count, conversion.precision);
        }
        AppendField(out, conversion, narrow, count);
    } else {
        out.failed = true;
    }
    if (narrow != local) {
        Memory_free(narrow);
    }
}

// The conversion as a one-argument snprintf format, width and precision
// written out as numbers.
void BuildFormat(const Conversion& conversion, char* format, size_t size) {
    size_t used = 0;
    auto put = [&](const char* text) {
        size_t count = std::strlen(text);
        if (used + count < size) {
            std::memcpy(format + used, text, count);
            used += count;
        }
    };
    put("%");
    char flags[sizeof conversion.flags + 1] = {};
    std::memcpy(flags, conversion.flags, conversion.flagCount);
    put(flags);
    char number[24];
    if (conversion.hasWidth) {
        std::snprintf(number, sizeof number, "%zu", conversion.width);
        put(number);
    }
    if (conversion.hasPrecision) {
        std::snprintf(number, sizeof number, ".%zu", conversion.precision);
        put(number);
    }
    put(conversion.length);
    char type[2] = {conversion.type, 0};
    put(type);
    format[used] = 0;
}

template <typename Value>
void AppendFormatted(Output& out, const Conversion& conversion, Value value) {
    char format[64];
    BuildFormat(conversion, format, sizeof format);
    char local[128];
    int count = std::snprintf(local, sizeof local, format, value);
    if (count < 0) {
        out.failed = true;
        return;
    }
    if (static_cast<size_t>(count) < sizeof local) {
        Append(out, local, static_cast<size_t>(count));
        return;
    }
    auto* large = static_cast<char*>(Memory_allocate(static_cast<size_t>(count) + 1));
    if (large == nullptr) {
        out.failed = true;
        return;
    }
    std::snprintf(large, static_cast<size_t>(count) + 1, format, value);
    Append(out, large, static_cast<size_t>(count));
    Memory_free(large);
}

bool Is(const Conversion& conversion, const char* length) { return std::strcmp(conversion.length, length) == 0; }

void AppendSigned(Output& out, const Conversion& conversion, va_list* arguments) {
    if (Is(conversion, "ll")) {
        AppendFormatted(out, conversion, va_arg(*arguments, long long));
    } else if (Is(conversion, "l")) {
        AppendFormatted(out, conversion, va_arg(*arguments, long));
    } else if (Is(conversion, "j")) {
        AppendFormatted(out, conversion, va_arg(*arguments, intmax_t));
    } else if (Is(conversion, "z")) {
        AppendFormatted(out, conversion, va_arg(*arguments, ptrdiff_t));  // the signed type of size_t's width
    } else if (Is(conversion, "t")) {
        AppendFormatted(out, conversion, va_arg(*arguments, ptrdiff_t));
    } else {
        AppendFormatted(out, conversion, va_arg(*arguments, int));  // hh and h are promoted to int
    }
}

void AppendUnsigned(Output& out, const Conversion& conversion, va_list* arguments) {
    if (Is(conversion, "ll")) {
        AppendFormatted(out, conversion, va_arg(*arguments, unsigned long long));
    } else if (Is(conversion, "l")) {
        AppendFormatted(out, conversion, va_arg(*arguments, unsigned long));
    } else if (Is(conversion, "j")) {
        AppendFormatted(out, conversion, va_arg(*arguments, uintmax_t));
    } else if (Is(conversion, "z")) {
        AppendFormatted(out, conversion, va_arg(*arguments, size_t));
    } else if (Is(conversion, "t")) {
        AppendFormatted(out, conversion, va_arg(*arguments, size_t));  // the unsigned type of ptrdiff_t's width
    } else {
        AppendFormatted(out, conversion, va_arg(*arguments, unsigned int));
    }
}

// Reads the conversion after a '%' at *cursor; false when it is not a
// complete one (the caller then writes it out as it stands).
bool ParseConversion(const char** cursor, Conversion& conversion, va_list* arguments) {
    const char* p = *cursor;
    conversion = {};
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') {
        if (*p == '-') conversion.leftAlign = true;
        if (conversion.flagCount < sizeof conversion.flags) conversion.flags[conversion.flagCount++] = *p;
        ++p;
    }
    if (*p == '*') {
        int width = va_arg(*arguments, int);
        if (width < 0) {
            // A negative width is a '-' flag and a positive width.
            if (!conversion.leftAlign && conversion.flagCount < sizeof conversion.flags) {
                conversion.flags[conversion.flagCount++] = '-';
            }
            conversion.leftAlign = true;
            width = width == INT32_MIN ? INT32_MAX : -width;
        }
        conversion.hasWidth = true;
        conversion.width = static_cast<size_t>(width);
        ++p;
    } else if (*p >= '0' && *p <= '9') {
        conversion.hasWidth = true;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (conversion.width < 100000000) conversion.width = conversion.width * 10 + static_cast<size_t>(*p - '0');
        }
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            int precision = va_arg(*arguments, int);
            // A negative precision counts as none.
            conversion.hasPrecision = precision >= 0;
            conversion.precision = precision >= 0 ? static_cast<size_t>(precision) : 0;
            ++p;
        } else {
            conversion.hasPrecision = true;
            for (; *p >= '0' && *p <= '9'; ++p) {
                if (conversion.precision < 100000000) {
                    conversion.precision = conversion.precision * 10 + static_cast<size_t>(*p - '0');
                }
            }
        }
    }
    size_t lengthSize = 0;
    if ((p[0] == 'h' && p[1] == 'h') || (p[0] == 'l' && p[1] == 'l')) {
        lengthSize = 2;
    } else if (*p == 'h' || *p == 'l' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'L') {
        lengthSize = 1;
    }
    std::memcpy(conversion.length, p, lengthSize);
    p += lengthSize;
    if (*p == 0) {
        return false;
    }
    conversion.type = *p++;
    *cursor = p;
    return true;
}

void AppendConversion(Output& out, const Conversion& conversion, va_list* arguments) {
    switch (conversion.type) {
        case 'S':
            if (Is(conversion, "h")) {
                AppendNarrowText(out, conversion, va_arg(*arguments, const char*));
            } else {
                AppendWideText(out, conversion, va_arg(*arguments, const WCHAR*));
            }
            break;
        case 's':
            if (Is(conversion, "l")) {
                AppendWideText(out, conversion, va_arg(*arguments, const WCHAR*));
            } else {
                AppendNarrowText(out, conversion, va_arg(*arguments, const char*));
            }
            break;
        case 'd':
        case 'i':
            AppendSigned(out, conversion, arguments);
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            AppendUnsigned(out, conversion, arguments);
            break;
        case 'c':
            if (Is(conversion, "l")) {
                // wint_t as it travels through "...": promoted where it is narrower than int.
                AppendFormatted(out, conversion, static_cast<wint_t>(va_arg(*arguments, decltype(+wint_t{}))));
            } else {
                AppendFormatted(out, conversion, va_arg(*arguments, int));
            }
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (Is(conversion, "L")) {
                AppendFormatted(out, conversion, va_arg(*arguments, long double));
            } else {
                AppendFormatted(out, conversion, va_arg(*arguments, double));
            }
            break;
        case 'p':
            AppendFormatted(out, conversion, va_arg(*arguments, void*));
            break;
        case 'n':
            (void)va_arg(*arguments, void*);
            break;
        default:
            break;
    }
}

// Formats into out; false when a conversion failed.
bool Format(Output& out, const char* format, va_list arguments) {
    va_list own;
    va_copy(own, arguments);
    const char* p = format;
    while (*p != 0) {
        const char* percent = std::strchr(p, '%');
        if (percent == nullptr) {
            Append(out, p, std::strlen(p));
            break;
        }
        Append(out, p, static_cast<size_t>(percent - p));
        if (percent[1] == '%') {
            Append(out, "%", 1);
            p = percent + 2;
            continue;
        }
        const char* cursor = percent + 1;
        Conversion conversion;
        if (!ParseConversion(&cursor, conversion, &own)) {
            // An unfinished specification at the end is written as it is.
            Append(out, percent, std::strlen(percent));
            break;
        }
        static constexpr char kKnown[] = "SsdiouxXceEfFgGaApn";
        if (std::strchr(kKnown, conversion.type) == nullptr) {
            // An unknown conversion is written as it stands.
            Append(out, percent, static_cast<size_t>(cursor - percent));
        } else {
            AppendConversion(out, conversion, &own);
        }
        p = cursor;
    }
    va_end(own);
    return !out.failed;
}

}  // namespace

int Console_vsnprintf(char* buffer, size_t size, const char* format, va_list arguments) {
    if (format == nullptr || (buffer == nullptr && size != 0)) {
        return -1;
    }
    Output out{buffer, size == 0 ? 0 : size - 1, 0, false};
    bool ok = Format(out, format, arguments);
    if (size != 0) {
        buffer[out.length < out.capacity ? out.length : out.capacity] = 0;
    }
    if (!ok || out.length > static_cast<size_t>(INT32_MAX)) {
        return -1;
    }
    return static_cast<int>(out.length);
}

int Console_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int result = Console_vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return result;
}

int Console_vfprintf(FILE* stream, const char* format, va_list arguments) {
    if (stream == nullptr) {
        return -1;
    }
    // The whole text is written in one piece, so that it never interleaves
    // with other output of the stream.
    char local[1024];
    va_list again;
    va_copy(again, arguments);
    int length = Console_vsnprintf(local, sizeof local, format, arguments);
    char* text = local;
    if (length >= static_cast<int>(sizeof local)) {
        text = static_cast<char*>(Memory_allocate(static_cast<size_t>(length) + 1));
        if (text == nullptr || Console_vsnprintf(text, static_cast<size_t>(length) + 1, format, again) != length) {
            length = -1;
        }
    }
    va_end(again);
    if (length > 0 && std::fwrite(text, 1, static_cast<size_t>(length), stream) != static_cast<size_t>(length)) {
        length = -1;
    }
    if (text != local) {
        Memory_free(text);
    }
    return length;
}

int Console_fprintf(FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int result = Console_vfprintf(stream, format, arguments);
    va_end(arguments);
    return result;
}

int Console_printf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int result = Console_vfprintf(stdout, format, arguments);
    va_end(arguments);
    return result;
}
