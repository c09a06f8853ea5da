// Text files and encodings: reading an INI file whole, decoding it (UTF-8
// where its bytes are UTF-8, else the ANSI code page), parsing it, and narrowing UTF-16 text for paths and output.
//
// A file's bytes and its decoded text are secrets as far as this module
// knows (lockdown profiles and module defaults can hold passwords), so every
// buffer that held them is zeroed before it is freed, on every path.

#include "core/text_file.h"

#include <cstdint>
#include <cstring>

#include "errors/error_report.h"

namespace {

constexpr uint32_t kFirstReadCapacity = 4096;

// Zeroes and frees a buffer of size bytes; none is left alone.
void secureFree(void* block, size_t size) {
    if (block != nullptr) {
        Memory_secureZero(block, size);
        Memory_free(block);
    }
}

size_t wideLength(const WCHAR* text) {
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// Length of the ASCII start of text when codePage passes ASCII through
// unchanged, as the ANSI code page and UTF-8 do, with a byte below 0x80
// always a whole character; 0 for other code pages. That start needs no
// conversion, which takes a lot longer a character.
size_t asciiStart(const char* text, UINT codePage) {
    if (codePage != CP_ACP && codePage != CP_UTF8) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t length = 0;
    while (bytes[length] != 0 && bytes[length] < 0x80) {
        ++length;
    }
    return length;
}

// Whether the character at index ends a line: CR LF is one line end, as
// are a lone CR and a lone LF.
bool endsTextLine(const WCHAR* text, size_t index) {
    return text[index] == WSTR('\n') || (text[index] == WSTR('\r') && text[index + 1] != WSTR('\n'));
}

// Whether bytes (NUL-terminated) are valid text in codePage.
bool decodes(const char* bytes, UINT codePage) {
    const char* rest = bytes + asciiStart(bytes, codePage);
    return *rest == 0 || MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, rest, -1, nullptr, 0) > 0;
}

// Decodes the NUL-terminated bytes (valid UTF-8 is UTF-8, anything else
// ANSI text) into *wide, then zeroes and frees bytes (size bytes).
// Returns 0 or the recorded error.
int32_t decodeBytes(const WCHAR* directory, const WCHAR* fileName, char* bytes, size_t size, WCHAR** wide) {
    const UINT codePage = decodes(bytes, CP_UTF8) ? CP_UTF8 : CP_ACP;
    const bool valid = codePage == CP_UTF8 || decodes(bytes, CP_ACP);
    *wide = valid ? Text_toWide(bytes, codePage) : nullptr;
    secureFree(bytes, size);
    if (*wide != nullptr) {
        return 0;
    }
    if (valid) {
        return ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY);
    }
    // The number stays that of a failed decoding; the message names the file.
    char path[TEXT_FILE_PATH_BUFFER_SIZE];
    if (!TextFile_joinPath(directory, fileName, path, sizeof path)) {
        path[0] = 0;
    }
    return ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY, ERROR_STRING(path));
}

// The size of file, just opened, or -1 when it has none that can be told
// (a pipe); the position is left at the start.
long fileSize(FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        std::clearerr(file);
        return -1;
    }
    const long end = std::ftell(file);
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        std::clearerr(file);
        return -1;
    }
    return end;
}

enum class FastRead { done, failed, unsuited };

// The common case of readText in one buffer: a file whose size can be
// told is read into the upper half of the buffer its UTF-16 text takes,
// and while its bytes are ASCII they are widened in place, from the front,
// where a code unit never reaches a byte not yet widened. A file with other
// bytes leaves its ASCII start widened and the rest of its bytes in place,
// and goes through decodeBytes as before; so does one that grew while it
// was read (unsuited: the caller reads it again the general way).
FastRead readAndWiden(FILE* file, const WCHAR* directory, const WCHAR* fileName, WCHAR** wide, size_t* length,
                      int32_t* result) {
    const long remaining = fileSize(file);
    if (remaining < 0) {
        return FastRead::unsuited;
    }
    // One byte more than the file holds, so that a full buffer means the
    // file grew; at most the limit, where a full buffer means it is reached.
    const size_t capacity =
        static_cast<size_t>(remaining) < TEXT_FILE_SIZE_LIMIT ? static_cast<size_t>(remaining) + 1 : TEXT_FILE_SIZE_LIMIT;
    const size_t bufferSize = (capacity + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<unsigned char*>(Memory_allocate(bufferSize));
    if (buffer == nullptr) {
        *result = ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY);
        return FastRead::failed;
    }
    unsigned char* bytes = buffer + capacity + sizeof(WCHAR);
    const size_t used = std::fread(bytes, 1, capacity, file);
    if (std::ferror(file)) {
        secureFree(buffer, bufferSize);
        *result = ErrorReport_record(ZEL_ERROR_READ_FAILED, ERROR_WCSTRING(WSTR("")));
        return FastRead::failed;
    }
    if (used == capacity) {
        secureFree(buffer, bufferSize);
        if (capacity == TEXT_FILE_SIZE_LIMIT) {
            *result = ErrorReport_record(ZEL_ERROR_FILE_TOO_LARGE, ERROR_INT(TEXT_FILE_SIZE_LIMIT_KB));
            return FastRead::failed;
        }
        return FastRead::unsuited;
    }

    auto* text = reinterpret_cast<WCHAR*>(buffer);
    // Sixteen bytes at a time while they hold neither NUL nor a byte above
    // 0x7F; a block's code units end at or before the next block's bytes.
    constexpr size_t kBlock = 16;
    size_t index = 0;
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    for (; index + kBlock <= used; index += kBlock) {
        uint64_t words[2];
        std::memcpy(words, bytes + index, kBlock);
        // A byte above 0x7F sets its high bit; a NUL byte, among bytes
        // without one, makes (word - ones) & ~word set a high bit.
        const uint64_t high = (words[0] | words[1]) & kHighBits;
        const uint64_t zero = (((words[0] - kOnes) & ~words[0]) | ((words[1] - kOnes) & ~words[1])) & kHighBits;
        if ((high | zero) != 0) {
            break;
        }
        unsigned char block[kBlock];
        std::memcpy(block, words, kBlock);
        WCHAR units[kBlock];
        for (size_t k = 0; k < kBlock; ++k) {
            units[k] = static_cast<WCHAR>(block[k]);
        }
        std::memcpy(text + index, units, sizeof units);
    }
    for (; index < used && bytes[index] != 0 && bytes[index] < 0x80; ++index) {
        text[index] = static_cast<WCHAR>(bytes[index]);
    }

    if (index < used && bytes[index] != 0) {
        // Not ASCII: the bytes again as they were read, for decodeBytes.
        const size_t narrowSize = used + TEXT_FILE_TERMINATOR_SIZE;
        auto* narrow = static_cast<char*>(Memory_allocate(narrowSize));
        if (narrow == nullptr) {
            secureFree(buffer, bufferSize);
            *result = ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY);
            return FastRead::failed;
        }
        for (size_t k = 0; k < index; ++k) {
            narrow[k] = static_cast<char>(text[k]);
        }
        std::memcpy(narrow + index, bytes + index, used - index);
        std::memset(narrow + used, 0, TEXT_FILE_TERMINATOR_SIZE);
        secureFree(buffer, bufferSize);
        *result = decodeBytes(directory, fileName, narrow, narrowSize, wide);
        if (*result != 0) {
            return FastRead::failed;
        }
        *length = wideLength(*wide);
        return FastRead::done;
    }
    // The text ends at its first NUL, as a NUL-terminated decoding ends;
    // what the buffer holds after the terminator is zeroed.
    text[index] = 0;
    Memory_secureZero(text + index + 1, bufferSize - (index + 1) * sizeof(WCHAR));
    *wide = text;
    *length = index;
    *result = 0;
    return FastRead::done;
}

// Opens, reads and decodes directory + fileName into *wide (the caller
// zeroes and frees it) of *length code units before its terminator. Bytes
// that are valid UTF-8 are UTF-8, whatever the ANSI code page: that is what
// exports write. Any other bytes are ANSI text, as files written in the
// ANSI code page have always been read. No byte-order mark is looked for.
// Returns 0 or the recorded error.
int32_t readText(const WCHAR* directory, const WCHAR* fileName, WCHAR** wide, size_t* length) {
    FILE* file = TextFile_open(directory, fileName, "r");
    if (file == nullptr) {
        return ZEL_ERROR_CANNOT_OPEN;
    }
    // Unbuffered, the stream reads straight into the buffer that is zeroed
    // afterwards, and leaves no copy of the file in a buffer of its own.
    std::setvbuf(file, nullptr, _IONBF, 0);
    int32_t result = 0;
    FastRead fast = readAndWiden(file, directory, fileName, wide, length, &result);
    if (fast == FastRead::unsuited && std::fseek(file, 0, SEEK_SET) != 0) {
        std::clearerr(file);
    }
    if (fast != FastRead::unsuited) {
        std::fclose(file);
        return result;
    }
    char* bytes = nullptr;
    uint32_t size = 0;
    const int32_t readResult = TextFile_readAll(file, &bytes, &size);
    std::fclose(file);
    if (readResult != 0) {
        return readResult;
    }
    result = decodeBytes(directory, fileName, bytes, size, wide);
    if (result == 0) {
        *length = wideLength(*wide);
    }
    return result;
}

}  // namespace

int32_t IniDocument_load(const WCHAR* directory, const WCHAR* fileName, IniDocument** document, WCHAR** text) {
    if (directory == nullptr || fileName == nullptr || document == nullptr || text == nullptr) {
        return -1;
    }
    *text = nullptr;

    WCHAR* wide = nullptr;
    size_t length = 0;
    const int32_t readResult = readText(directory, fileName, &wide, &length);
    if (readResult != 0) {
        return readResult;
    }

    const int32_t parseResult = IniDocument_parseText(document, wide, length);
    if (parseResult != 0) {
        secureFree(wide, (length + 1) * sizeof(WCHAR));
        return parseResult;
    }
    *text = wide;
    return 0;
}

size_t* TextFile_lineStarts(const WCHAR* directory, const WCHAR* fileName, uint32_t* count) {
    if (directory == nullptr || fileName == nullptr || count == nullptr) {
        return nullptr;
    }
    *count = 0;
    // Reading the file again must not replace the message of the error
    // whose line is wanted.
    ZELClientError* saved = ZELClientError_getThreadErrorMessage();
    WCHAR* wide = nullptr;
    size_t* starts = nullptr;
    size_t length = 0;
    if (readText(directory, fileName, &wide, &length) == 0) {
        size_t lines = 1;
        for (size_t i = 0; i < length; ++i) {
            lines += endsTextLine(wide, i) ? 1 : 0;
        }
        if (lines <= UINT32_MAX) {
            starts = static_cast<size_t*>(Memory_allocate(lines * sizeof(size_t)));
        }
        if (starts != nullptr) {
            size_t line = 0;
            starts[line++] = 0;
            for (size_t i = 0; i < length; ++i) {
                if (endsTextLine(wide, i)) {
                    starts[line++] = i + 1;
                }
            }
            *count = static_cast<uint32_t>(lines);
        }
        secureFree(wide, (length + 1) * sizeof(WCHAR));
    }
    if (saved != nullptr) {
        ZELClientError_setThreadErrorMessage(saved);
        ZELClientError_destroy(saved);
    } else {
        ZELClientError_clearThreadErrorMessage();
    }
    return starts;
}

uint32_t Text_lineOfOffset(const size_t* starts, uint32_t count, size_t offset) {
    if (starts == nullptr || count == 0) {
        return 0;
    }
    // The last line start at or before offset.
    uint32_t low = 0;
    uint32_t high = count - 1;
    while (low < high) {
        const uint32_t middle = low + (high - low + 1) / 2;
        if (starts[middle] <= offset) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low + 1;
}

uint32_t TextFile_lineOf(const WCHAR* directory, const WCHAR* fileName, size_t offset) {
    uint32_t count = 0;
    size_t* starts = TextFile_lineStarts(directory, fileName, &count);
    const uint32_t line = Text_lineOfOffset(starts, count, offset);
    Memory_free(starts);
    return line;
}

uint32_t Text_lineAt(const WCHAR* text, size_t offset) {
    if (text == nullptr) {
        return 0;
    }
    uint32_t line = 1;
    for (size_t i = 0; i < offset && text[i] != 0; ++i) {
        line += endsTextLine(text, i) ? 1 : 0;
    }
    return line;
}

void IniDocument_release(IniDocument** document, WCHAR** text) {
    size_t length = 0;
    if (document != nullptr && *document != nullptr) {
        length = (*document)->textLength;
        IniDocument_destroy(document);
    }
    if (text != nullptr && *text != nullptr) {
        // The text runs to at least its first terminator, also when the
        // document that measured it is not at hand.
        const size_t measured = wideLength(*text);
        if (measured > length) {
            length = measured;
        }
        secureFree(*text, (length + 1) * sizeof(WCHAR));
        *text = nullptr;
    }
}

bool TextFile_joinPath(const WCHAR* directory, const WCHAR* fileName, char* path, size_t size) {
    if (directory == nullptr || fileName == nullptr || path == nullptr || size == 0) {
        return false;
    }
    char directoryBuffer[TEXT_FILE_PATH_BUFFER_SIZE];
    char fileNameBuffer[TEXT_FILE_PATH_BUFFER_SIZE];
    if (Text_toNarrow(directory, directoryBuffer, TEXT_FILE_PATH_BUFFER_SIZE) == 0 ||
        Text_toNarrow(fileName, fileNameBuffer, TEXT_FILE_PATH_BUFFER_SIZE) == 0) {
        return false;
    }
    directoryBuffer[TEXT_FILE_PATH_BUFFER_SIZE - 1] = 0;
    fileNameBuffer[TEXT_FILE_PATH_BUFFER_SIZE - 1] = 0;

    const size_t directoryLength = std::strlen(directoryBuffer);
    const size_t fileNameLength = std::strlen(fileNameBuffer);
    if (directoryLength + fileNameLength + 1 > static_cast<size_t>(TEXT_FILE_PATH_BUFFER_SIZE) ||
        directoryLength + fileNameLength + 1 > size) {
        return false;
    }
    std::memcpy(path, directoryBuffer, directoryLength);
    std::memcpy(path + directoryLength, fileNameBuffer, fileNameLength + 1);
    return true;
}

FILE* TextFile_open(const WCHAR* directory, const WCHAR* fileName, const char* mode) {
    char path[TEXT_FILE_PATH_BUFFER_SIZE];
    if (!TextFile_joinPath(directory, fileName, path, sizeof path)) {
        return nullptr;
    }
    FILE* file = std::fopen(path, mode);
    if (file == nullptr) {
        ErrorReport_record(ZEL_ERROR_CANNOT_OPEN, ERROR_STRING(path));
    }
    return file;
}

int32_t TextFile_readAll(FILE* file, char** bytes, uint32_t* size) {
    char* buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t used = 0;
    for (;;) {
        // The buffer grows geometrically, so a large file costs a few copies
        // rather than one per 4096 bytes. The limit applies to the content
        // as read: a buffer filled at the limit means the file reaches it.
        if (capacity == TEXT_FILE_SIZE_LIMIT) {
            secureFree(buffer, capacity + TEXT_FILE_TERMINATOR_SIZE);
            return ErrorReport_record(ZEL_ERROR_FILE_TOO_LARGE, ERROR_INT(TEXT_FILE_SIZE_LIMIT_KB));
        }
        const uint32_t newCapacity =
            capacity == 0 ? kFirstReadCapacity
                          : (capacity > TEXT_FILE_SIZE_LIMIT / 2 ? TEXT_FILE_SIZE_LIMIT : capacity * 2);
        auto* grown = static_cast<char*>(Memory_allocate(newCapacity + TEXT_FILE_TERMINATOR_SIZE));
        if (grown == nullptr) {
            secureFree(buffer, capacity + TEXT_FILE_TERMINATOR_SIZE);
            return ErrorReport_record(ZEL_ERROR_OUT_OF_MEMORY);
        }
        if (buffer != nullptr) {
            std::memcpy(grown, buffer, used);
            secureFree(buffer, capacity + TEXT_FILE_TERMINATOR_SIZE);
        }
        buffer = grown;
        capacity = newCapacity;

        used += static_cast<uint32_t>(std::fread(buffer + used, 1, capacity - used, file));
        if (used < capacity) {
            break;
        }
    }
    if (std::ferror(file)) {
        secureFree(buffer, capacity + TEXT_FILE_TERMINATOR_SIZE);
        return ErrorReport_record(ZEL_ERROR_READ_FAILED, ERROR_WCSTRING(WSTR("")));
    }
    std::memset(buffer + used, 0, TEXT_FILE_TERMINATOR_SIZE);
    *bytes = buffer;
    *size = used + TEXT_FILE_TERMINATOR_SIZE;
    return 0;
}

WCHAR* Text_toWide(const char* text, UINT codePage) {
    if (text == nullptr) {
        return nullptr;
    }
    // The ASCII start is widened here; only what follows it is converted.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t ascii = asciiStart(text, codePage);
    const char* rest = text + ascii;
    int restLength = 1;  // the terminator alone
    if (*rest != 0) {
        restLength = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, rest, -1, nullptr, 0);
        if (restLength <= 0) {
            return nullptr;
        }
    }
    if (ascii > static_cast<size_t>(INT32_MAX - restLength)) {
        return nullptr;
    }
    const size_t length = ascii + static_cast<size_t>(restLength);
    auto* wide = static_cast<WCHAR*>(Memory_allocate(length * sizeof(WCHAR)));
    if (wide == nullptr) {
        return nullptr;
    }
    for (size_t index = 0; index < ascii; ++index) {
        wide[index] = static_cast<WCHAR>(bytes[index]);
    }
    int converted = 1;
    if (*rest != 0) {
        converted = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, rest, -1, wide + ascii, restLength);
        if (converted <= 0) {
            secureFree(wide, length * sizeof(WCHAR));
            return nullptr;
        }
    }
    wide[ascii + static_cast<size_t>(converted) - 1] = 0;
    return wide;
}

int32_t Text_toNarrow(const WCHAR* text, char* buffer, int32_t size) {
    if (text == nullptr || buffer == nullptr || size <= 0) {
        return 0;
    }
    const size_t bufferSize = static_cast<size_t>(size);
    // Most texts are ASCII, which every ANSI code page keeps byte for byte:
    // such a text that fits is copied without a conversion.
    for (size_t i = 0; i < bufferSize && text[i] < 0x80; ++i) {
        buffer[i] = static_cast<char>(text[i]);
        if (text[i] == 0) {
            buffer[bufferSize - 1] = 0;
            return static_cast<int32_t>(i + 1);
        }
    }
    std::memset(buffer, 0, bufferSize);
    // A character the code page lacks becomes its default character, never
    // a look-alike: a fullwidth full stop or solidus must not turn into "."
    // or "/" in a file path that was checked as UTF-16.
    constexpr DWORD kFlags = WC_NO_BEST_FIT_CHARS;
    const int converted = WideCharToMultiByte(CP_ACP, kFlags, text, -1, buffer, size, nullptr, nullptr);
    if (converted == 0 && size > 1) {
        // Whatever the conversion left is replaced by the text's beginning
        // cut to fit before the last byte: in a multi-byte code page the cut
        // then falls between characters and no stale bytes stay behind it.
        std::memset(buffer, 0, bufferSize);
        WideCharToMultiByte(CP_ACP, kFlags, text, -1, buffer, size - 1, nullptr, nullptr);
    }
    buffer[bufferSize - 1] = 0;
    return converted;
}
