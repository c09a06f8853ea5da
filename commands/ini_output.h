// Writing the system's UTF-16 names and values into INI text: converted to
// UTF-8 and written with a printf-style format around them.
//
// Console listings go through a 1024-byte buffer: a text whose UTF-8 form
// with its terminator does not fit is shown as its first 1022 bytes and a
// plus sign. Exported files are written whole, so that they read back to
// the same configuration.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/zel_platform.h"

enum IniOutputMode : int32_t {
    INI_OUTPUT_LISTING = 0,  // cut to the 1024-byte buffer
    INI_OUTPUT_EXPORT = 1,   // whole
};

// Size of the listing buffer, terminator included.
inline constexpr int32_t INI_OUTPUT_LISTING_BUFFER = 1024;

// What a listing shows in place of the value of a secret-bearing setting.
inline constexpr char INI_OUTPUT_MASK[] = "********";

// Writes format to stream with text converted to UTF-8 as its one "%s"
// argument. Returns what fprintf returns; in export mode -1 without
// writing anything when the text cannot be converted whole (memory).
int IniOutput_write(FILE* stream, const char* format, const WCHAR* text, IniOutputMode mode);
