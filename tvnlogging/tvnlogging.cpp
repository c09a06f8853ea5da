// tvnlogging: error objects (an error number with typed arguments), the
// calling thread's current error message, and the message texts.
//
// An error object is one block: a header, the argument records, then the
// argument texts, which it owns (copied at creation). Offsets rather than
// pointers lead from a record to its text, so that a copy is a plain copy
// of the block. The library stands alone: it allocates with the C
// library and converts UTF-16 itself, to UTF-8 (the POSIX build's ANSI
// code page) or, on Windows, to the ANSI code page through the system.
#include "tvnlogging/tvnlogging.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kKindInteger = 1;
constexpr int32_t kKindText = 2;
constexpr int32_t kKindWideText = 3;
constexpr int32_t kMaxArguments = 64;

struct StoredArgument {
    int32_t kind;
    int32_t integer;
    uint32_t offset;  // of the text from the block's start
    uint32_t length;  // in code units, the terminator excluded
};

struct Header {
    uint32_t size;  // of the whole block
    int32_t number;
    int32_t count;
    uint32_t reserved;
};

}  // namespace

// The handle type of the interface is the block's header.
struct ZELClientError {
    Header header;
};

namespace {

StoredArgument* Arguments(ZELClientError* error) { return reinterpret_cast<StoredArgument*>(error + 1); }
const StoredArgument* Arguments(const ZELClientError* error) {
    return reinterpret_cast<const StoredArgument*>(error + 1);
}

const char* TextOf(const ZELClientError* error, const StoredArgument& argument) {
    return reinterpret_cast<const char*>(error) + argument.offset;
}

size_t WideLength(const WCHAR* text) {
    size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

ZELClientError* Copy(const ZELClientError* error) {
    auto* copy = static_cast<ZELClientError*>(std::malloc(error->header.size));
    if (copy != nullptr) {
        std::memcpy(copy, error, error->header.size);
    }
    return copy;
}

// The calling thread's current message, freed with the thread.
struct ThreadMessage {
    ZELClientError* error = nullptr;
    ~ThreadMessage() { std::free(error); }
    void replace(ZELClientError* next) {
        std::free(error);
        error = next;
    }
};

thread_local ThreadMessage tMessage;

// ---- Message texts ------------------------------------------------------
// "%1" to "%9" stand for the arguments. Arguments that a text does not
// name are appended after a colon, so that no argument is lost; empty
// ones are left out.
struct Message {
    int32_t number;
    const char* text;
    const char* textWithoutArguments;  // none: the same text
};

constexpr Message kMessages[] = {
    // The system's own numbers.
    {2301, "The INI file is too large: it must be smaller than %1 KB.", "The INI file is too large."},
    {2302, "The file %1 is not valid text.", "Not enough memory."},
    {2304, "The value is not a boolean.", nullptr},
    {2305, "The value is not an integer.", nullptr},
    {2306, "Cannot open file %1", "Cannot open the file or the Region Identification key."},
    {2307, "Error reading the file.", "A lockdown profile name must not lead outside its directory."},
    {2308, "A key line has no '=': %1", "A key line has no '='."},
    {2309, "A section header has no ']': %1", "A section header has no ']'."},
    {2310, "Text follows the ']' of a section header: %1", "Text follows the ']' of a section header."},
    {2311, "Text outside a section, or an empty section name: %1",
     "Text outside a section, or an empty section name."},
    {2313, "Two sections are named %1.", "Two sections have the same name."},
    {2314, "Section %1 has two keys named %2.", "A section has two keys of the same name."},
    {2319, "A required part of the lockdown profile is missing or of the wrong type.", nullptr},
    {2321, "The configuration needs a newer version of the ZEL Client.", nullptr},
    {2322, "No configuration could be opened or installed.", nullptr},
    // Windows numbers that the system returns.
    {2, "The system cannot find the file specified.", nullptr},
    {3, "The system cannot find the path specified.", nullptr},
    {5, "Access is denied.", nullptr},
    {6, "The handle is invalid.", nullptr},
    {8, "Not enough memory resources are available to process this command.", nullptr},
    {14, "Not enough memory resources are available to complete this operation.", nullptr},
    {87, "The parameter is incorrect.", nullptr},
    {111, "The file name is too long.", nullptr},
    {122, "The data area passed to a system call is too small.", nullptr},
    {161, "The specified path is invalid.", nullptr},
    {183, "Cannot create a file when that file already exists.", nullptr},
    {234, "More data is available.", nullptr},
    {258, "The wait operation timed out.", nullptr},
    {259, "No more data is available.", nullptr},
    {1009, "The configuration registry database is corrupt.", nullptr},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.", nullptr},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page.", nullptr},
    {1223, "The operation was canceled by the user.", nullptr},
    {1605, "This action is only valid for products that are currently installed.", nullptr},
    {1608, "Unknown property.", nullptr},
    {1610, "The configuration data for this product is corrupt.", nullptr},
    {1627, "Function failed during execution.", nullptr},
};

const char* MessageText(int32_t number, bool hasArguments) {
    for (const Message& message : kMessages) {
        if (message.number == number) {
            return hasArguments || message.textWithoutArguments == nullptr ? message.text
                                                                           : message.textWithoutArguments;
        }
    }
    return nullptr;
}

// A bounded narrow text under construction: at most capacity bytes, the
// terminator excluded; what does not fit is dropped.
struct Writer {
    char* buffer;
    size_t capacity;
    size_t length;
    bool truncated;

    void put(const char* text, size_t count) {
        size_t room = capacity - length;
        if (count > room) {
            count = room;
            truncated = true;
        }
        std::memcpy(buffer + length, text, count);
        length += count;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
};

void PutWide(Writer& out, const WCHAR* text, size_t length) {
#if ZEL_PLATFORM_WINDOWS
    if (length == 0) return;
    int needed = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return;
    char* narrow = static_cast<char*>(std::malloc(static_cast<size_t>(needed)));
    if (narrow == nullptr) return;
    if (WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), narrow, needed, nullptr, nullptr) == needed) {
        out.put(narrow, static_cast<size_t>(needed));
    }
    std::free(narrow);
#else
    // UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
    for (size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        char bytes[4];
        size_t count;
        if (c < 0x80) {
            bytes[0] = static_cast<char>(c);
            count = 1;
        } else if (c < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (c >> 6));
            bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
            count = 2;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
            count = 3;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
            count = 4;
        }
        out.put(bytes, count);
    }
#endif
}

void PutArgument(Writer& out, const ZELClientError* error, const StoredArgument& argument) {
    switch (argument.kind) {
        case kKindInteger: {
            char number[16];
            std::snprintf(number, sizeof number, "%d", static_cast<int>(argument.integer));
            out.put(number);
            break;
        }
        case kKindText:
            out.put(TextOf(error, argument), argument.length);
            break;
        case kKindWideText:
            PutWide(out, reinterpret_cast<const WCHAR*>(TextOf(error, argument)), argument.length);
            break;
        default:
            break;
    }
}

bool IsEmpty(const StoredArgument& argument) { return argument.kind != kKindInteger && argument.length == 0; }

void ComposeMessage(Writer& out, const ZELClientError* error, int32_t number) {
    int32_t count = error != nullptr ? error->header.count : 0;
    const StoredArgument* arguments = error != nullptr ? Arguments(error) : nullptr;
    bool named[kMaxArguments] = {};
    const char* text = MessageText(number, count > 0);
    if (text == nullptr) {
        char generic[32];
        std::snprintf(generic, sizeof generic, "Error %d", static_cast<int>(number));
        out.put(generic);
    } else {
        for (const char* p = text; *p != 0; ++p) {
            if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
                int32_t index = p[1] - '1';
                if (index < count) {
                    PutArgument(out, error, arguments[index]);
                    named[index] = true;
                }
                ++p;
            } else {
                out.put(p, 1);
            }
        }
    }
    bool first = true;
    for (int32_t i = 0; i < count; ++i) {
        if (named[i] || IsEmpty(arguments[i])) continue;
        out.put(first ? ": " : ", ");
        PutArgument(out, error, arguments[i]);
        first = false;
    }
}

}  // namespace

extern "C" {

ZELClientErrorArgument ERROR_INT(int32_t value) { return ZELClientErrorArgument{kKindInteger, value, nullptr, nullptr}; }

ZELClientErrorArgument ERROR_STRING(const char* text) {
    return ZELClientErrorArgument{kKindText, 0, text, nullptr};
}

ZELClientErrorArgument ERROR_WCSTRING(const WCHAR* text) {
    return ZELClientErrorArgument{kKindWideText, 0, nullptr, text};
}

ZELClientError* ZELClientError_create(int32_t errorNumber, int32_t argumentCount, ...) {
    if (argumentCount < 0 || argumentCount > kMaxArguments) {
        return nullptr;
    }
    ZELClientErrorArgument given[kMaxArguments];
    va_list list;
    va_start(list, argumentCount);
    for (int32_t i = 0; i < argumentCount; ++i) {
        given[i] = va_arg(list, ZELClientErrorArgument);
    }
    va_end(list);

    // Lay the block out: header, records, then each text with its
    // terminator, wide texts on an even offset.
    size_t size = sizeof(ZELClientError) + sizeof(StoredArgument) * static_cast<size_t>(argumentCount);
    StoredArgument stored[kMaxArguments] = {};
    for (int32_t i = 0; i < argumentCount; ++i) {
        stored[i].kind = given[i].kind;
        if (given[i].kind == kKindInteger) {
            stored[i].integer = given[i].integer;
        } else if (given[i].kind == kKindText) {
            size_t length = given[i].text != nullptr ? std::strlen(given[i].text) : 0;
            stored[i].offset = static_cast<uint32_t>(size);
            stored[i].length = static_cast<uint32_t>(length);
            size += length + 1;
        } else if (given[i].kind == kKindWideText) {
            size_t length = given[i].wideText != nullptr ? WideLength(given[i].wideText) : 0;
            size = (size + alignof(WCHAR) - 1) / alignof(WCHAR) * alignof(WCHAR);
            stored[i].offset = static_cast<uint32_t>(size);
            stored[i].length = static_cast<uint32_t>(length);
            size += (length + 1) * sizeof(WCHAR);
        }
        if (size > UINT32_MAX) {
            return nullptr;
        }
    }
    auto* error = static_cast<ZELClientError*>(std::calloc(1, size));
    if (error == nullptr) {
        return nullptr;
    }
    error->header = Header{static_cast<uint32_t>(size), errorNumber, argumentCount, 0};
    auto* bytes = reinterpret_cast<char*>(error);
    for (int32_t i = 0; i < argumentCount; ++i) {
        Arguments(error)[i] = stored[i];
        if (stored[i].kind == kKindText && given[i].text != nullptr) {
            std::memcpy(bytes + stored[i].offset, given[i].text, stored[i].length);
        } else if (stored[i].kind == kKindWideText && given[i].wideText != nullptr) {
            std::memcpy(bytes + stored[i].offset, given[i].wideText, stored[i].length * sizeof(WCHAR));
        }
    }
    return error;
}

void ZELClientError_destroy(ZELClientError* error) { std::free(error); }

void ZELClientError_setThreadErrorMessage(const ZELClientError* error) {
    // When the copy cannot be made the old message goes too: a stale
    // message would describe an error that is not the latest.
    tMessage.replace(error != nullptr ? Copy(error) : nullptr);
}

ZELClientError* ZELClientError_getThreadErrorMessage(void) {
    return tMessage.error != nullptr ? Copy(tMessage.error) : nullptr;
}

void ZELClientError_clearThreadErrorMessage(void) { tMessage.replace(nullptr); }

void ZELClientError_format(const ZELClientError* error, int32_t errorNumber, char* buffer, uint32_t* size) {
    if (size == nullptr) {
        return;
    }
    if (buffer == nullptr || *size == 0) {
        *size = 0;
        return;
    }
    Writer out{buffer, *size - 1, 0, false};
    ComposeMessage(out, error, error != nullptr ? error->header.number : errorNumber);
#if ZEL_PLATFORM_POSIX
    // Never leave half of a UTF-8 character at a cut.
    if (out.truncated) {
        size_t end = out.length;
        while (end > 0 && (static_cast<unsigned char>(buffer[end - 1]) & 0xC0) == 0x80) --end;
        if (end > 0) {
            auto lead = static_cast<unsigned char>(buffer[end - 1]);
            size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (expected > 1 && out.length - (end - 1) < expected) out.length = end - 1;
        }
    }
#endif
    buffer[out.length] = 0;
    *size = static_cast<uint32_t>(out.length);
}

}  // extern "C"
