// Error reporting: recording an error as the calling thread's error message
// in the logging library tvnlogging, and reading that message back as text.
//
// Recording makes the message's argument descriptors, creates an error
// object, makes it the thread's message and destroys the caller's object. A
// recording that fails (no object could be made) changes nothing else.
#pragma once

#include <concepts>
#include <cstdint>

#include "errors/error_numbers.h"
#include "platform/zel_platform.h"
#include "tvnlogging/tvnlogging.h"

// Size of the buffer that the thread's message is formatted into.
inline constexpr uint32_t ERROR_REPORT_MESSAGE_SIZE = 2048;

// Records errorNumber with its arguments (descriptors made with ERROR_INT,
// ERROR_STRING or ERROR_WCSTRING, in message order) as the thread's error
// message. Returns errorNumber, whether or not the recording succeeded, so
// that a failure reads: return ErrorReport_record(2308, ERROR_WCSTRING(line));
template <typename... Arguments>
    requires(std::same_as<Arguments, ZELClientErrorArgument> && ...)
int32_t ErrorReport_record(int32_t errorNumber, Arguments... arguments) {
    ZELClientError* error =
        ZELClientError_create(errorNumber, static_cast<int32_t>(sizeof...(Arguments)), arguments...);
    if (error != nullptr) {
        ZELClientError_setThreadErrorMessage(error);
        ZELClientError_destroy(error);
    }
    return errorNumber;
}

// Formats the thread's current error message into buffer (size bytes,
// normally ERROR_REPORT_MESSAGE_SIZE): the buffer is zero-filled first and
// stays empty when the thread has no message. errorNumber is the status the
// caller failed with. The buffer is always terminated.
void ErrorReport_formatThreadMessage(int32_t errorNumber, char* buffer, uint32_t size);
