// Error reporting: reading the thread's error message back as text. The
// recording side is a template in the header.

#include "errors/error_report.h"

#include <cstring>

void ErrorReport_formatThreadMessage(int32_t errorNumber, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    std::memset(buffer, 0, size);
    ZELClientError* error = ZELClientError_getThreadErrorMessage();
    if (error == nullptr) {
        return;
    }
    uint32_t capacity = size;
    ZELClientError_format(error, errorNumber, buffer, &capacity);
    ZELClientError_destroy(error);
    // The library promises a terminated text; the last byte makes sure.
    buffer[size - 1] = 0;
}
