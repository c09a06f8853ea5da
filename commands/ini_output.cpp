#include "commands/ini_output.h"

#include <cstring>

namespace {

// The listing form: the UTF-8 text in a buffer of INI_OUTPUT_LISTING_BUFFER
// bytes, or its first 1022 bytes and "+" when it does not fit.
int WriteListing(FILE* stream, const char* format, const WCHAR* text) {
    char buffer[INI_OUTPUT_LISTING_BUFFER] = {};
    int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed > 0 && needed <= INI_OUTPUT_LISTING_BUFFER) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, INI_OUTPUT_LISTING_BUFFER, nullptr, nullptr);
        buffer[INI_OUTPUT_LISTING_BUFFER - 1] = '\0';
        return fprintf(stream, format, buffer);
    }
    if (needed > 0) {
        char* whole = static_cast<char*>(Memory_allocate(static_cast<size_t>(needed)));
        if (whole != nullptr &&
            WideCharToMultiByte(CP_UTF8, 0, text, -1, whole, needed, nullptr, nullptr) == needed) {
            std::memcpy(buffer, whole, INI_OUTPUT_LISTING_BUFFER - 2);
        }
        Memory_free(whole);
    }
    buffer[INI_OUTPUT_LISTING_BUFFER - 2] = '+';
    buffer[INI_OUTPUT_LISTING_BUFFER - 1] = '\0';
    return fprintf(stream, format, buffer);
}

}  // namespace

int IniOutput_write(FILE* stream, const char* format, const WCHAR* text, IniOutputMode mode) {
    if (text == nullptr) {
        text = WSTR("");
    }
    if (mode == INI_OUTPUT_LISTING) {
        return WriteListing(stream, format, text);
    }
    // An export never cuts: a text that cannot be converted whole is not
    // written at all, and the caller sees -1.
    int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return -1;
    }
    char* whole = static_cast<char*>(Memory_allocate(static_cast<size_t>(needed)));
    if (whole == nullptr || WideCharToMultiByte(CP_UTF8, 0, text, -1, whole, needed, nullptr, nullptr) != needed) {
        Memory_free(whole);
        return -1;
    }
    int written = fprintf(stream, format, whole);
    Memory_free(whole);
    return written;
}
