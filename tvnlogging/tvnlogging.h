// tvnlogging: the maker's logging library. It keeps the calling thread's
// current error message: an error number with typed arguments, formatted
// into text on request.
#pragma once

#include <cstdint>

#include "platform/api/types.h"

#if ZEL_PLATFORM_WINDOWS
#if defined(TVNLOGGING_BUILDING)
#define TVNLOGGING_API __declspec(dllexport)
#else
#define TVNLOGGING_API __declspec(dllimport)
#endif
#else
#define TVNLOGGING_API __attribute__((visibility("default")))
#endif

extern "C" {

typedef struct ZELClientError ZELClientError;

// One message argument; made only to be handed straight to
// ZELClientError_create. The texts are copied by ZELClientError_create.
typedef struct ZELClientErrorArgument {
    int32_t kind;  // 1 integer, 2 narrow text, 3 UTF-16 text
    int32_t integer;
    const char* text;
    const WCHAR* wideText;
} ZELClientErrorArgument;

TVNLOGGING_API ZELClientErrorArgument ERROR_INT(int32_t value);
TVNLOGGING_API ZELClientErrorArgument ERROR_STRING(const char* text);
TVNLOGGING_API ZELClientErrorArgument ERROR_WCSTRING(const WCHAR* text);

// Makes an error object from an error number and argumentCount arguments
// (ZELClientErrorArgument values) in message order. Returns none when memory
// runs out. The caller destroys the object.
TVNLOGGING_API ZELClientError* ZELClientError_create(int32_t errorNumber, int32_t argumentCount, ...);

TVNLOGGING_API void ZELClientError_destroy(ZELClientError* error);

// Makes a copy of error the calling thread's current error message. The
// caller keeps its own object.
TVNLOGGING_API void ZELClientError_setThreadErrorMessage(const ZELClientError* error);

// A new object holding the calling thread's current error message, or none
// when the thread has none. The caller destroys it.
TVNLOGGING_API ZELClientError* ZELClientError_getThreadErrorMessage(void);

// Writes the message text of error into buffer: a terminated narrow text of
// at most *size bytes (a longer text is cut). errorNumber is the number the
// caller failed with; the object's own number and arguments decide the
// text. On return *size holds the length written without the terminator.
TVNLOGGING_API void ZELClientError_format(const ZELClientError* error, int32_t errorNumber, char* buffer,
                                          uint32_t* size);

// Forgets the calling thread's message (tests start cases clean).
TVNLOGGING_API void ZELClientError_clearThreadErrorMessage(void);

}  // extern "C"
