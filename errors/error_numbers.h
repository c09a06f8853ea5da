// The system's own error numbers. They are returned as statuses and recorded
// as the thread's error message (errors/error_report.h). Beside them,
// statuses carry Windows error numbers unchanged where a Windows call failed.
#pragma once

#include <cstdint>

// An INI file as read reaches 10,240,000 bytes. Argument: integer 10240.
inline constexpr int32_t ZEL_ERROR_FILE_TOO_LARGE = 2301;
// Memory ran out. No arguments.
inline constexpr int32_t ZEL_ERROR_OUT_OF_MEMORY = 2302;
// A text is not a boolean / not an integer. Internal, never recorded.
inline constexpr int32_t ZEL_ERROR_NOT_BOOLEAN = 2304;
inline constexpr int32_t ZEL_ERROR_NOT_INTEGER = 2305;
// An INI file cannot be opened (argument: the joined path, narrow, recorded
// only when the open itself failed); also the Region Identification key
// cannot be opened.
inline constexpr int32_t ZEL_ERROR_CANNOT_OPEN = 2306;
inline constexpr int32_t ZEL_ERROR_REGION_KEY_NOT_OPENED = 2306;
// The stream reported a read error (argument: the empty wide text); also a
// lockdown profile name that would leave its directory.
inline constexpr int32_t ZEL_ERROR_READ_FAILED = 2307;
inline constexpr int32_t ZEL_ERROR_PROFILE_NAME_OUTSIDE = 2307;
// INI syntax errors.
inline constexpr int32_t ZEL_ERROR_KEY_WITHOUT_EQUALS = 2308;    // the line (wide)
inline constexpr int32_t ZEL_ERROR_HEADER_WITHOUT_CLOSE = 2309;  // the header line from '[' (wide)
inline constexpr int32_t ZEL_ERROR_TEXT_AFTER_HEADER = 2310;     // the header text (wide)
inline constexpr int32_t ZEL_ERROR_TEXT_OUTSIDE_SECTION = 2311;  // the line (wide), or "[]" (narrow)
inline constexpr int32_t ZEL_ERROR_DUPLICATE_SECTION = 2313;     // the section name (wide)
inline constexpr int32_t ZEL_ERROR_DUPLICATE_KEY = 2314;         // the section name, the key (wide)
// A required part of a lockdown profile is missing or of the wrong type.
// Never recorded.
inline constexpr int32_t ZEL_ERROR_PROFILE_INVALID = 2319;
// A stored configuration or lockdown profile needs a newer system. No
// arguments.
inline constexpr int32_t ZEL_ERROR_NEEDS_NEWER_VERSION = 2321;
// No configuration key or profiles key could be opened or installed. Never
// recorded.
inline constexpr int32_t ZEL_ERROR_NO_CONFIGURATION = 2322;
