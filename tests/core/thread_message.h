// Test helpers for the core tests: the thread's error message as text, the
// text an expected message formats to, and UTF-16 conversions of literals.
#pragma once

#include <cstdint>
#include <string>

#include "platform/zel_platform.h"
#include "tvnlogging/tvnlogging.h"

namespace coretest {

// The formatted thread's error message, or "<none>" when the thread has no
// message. Read straight through the logging library.
inline std::string ThreadMessage(int32_t errorNumber) {
    ZELClientError* error = ZELClientError_getThreadErrorMessage();
    if (error == nullptr) {
        return "<none>";
    }
    char buffer[2048] = {};
    uint32_t size = sizeof buffer;
    ZELClientError_format(error, errorNumber, buffer, &size);
    ZELClientError_destroy(error);
    return buffer;
}

// The text of a message made from errorNumber and the given descriptors:
// what the thread's message must format to when it was recorded with them.
template <typename... Arguments>
std::string ExpectedMessage(int32_t errorNumber, Arguments... arguments) {
    ZELClientError* error = ZELClientError_create(errorNumber, static_cast<int32_t>(sizeof...(Arguments)), arguments...);
    if (error == nullptr) {
        return "<not made>";
    }
    char buffer[2048] = {};
    uint32_t size = sizeof buffer;
    ZELClientError_format(error, errorNumber, buffer, &size);
    ZELClientError_destroy(error);
    return buffer;
}

using WString = std::basic_string<WCHAR>;

inline WString Wide(const std::string& ascii) {
    return WString(ascii.begin(), ascii.end());
}

inline std::string Narrow(const WCHAR* text) {
    std::string result;
    for (; text != nullptr && *text != 0; ++text) {
        result.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    }
    return result;
}

}  // namespace coretest
