// Writing the system's UTF-16 names and values into INI text around a
// printf-style format.
//
// Console listings show a text through a 1024-byte buffer: a text whose
// UTF-8 form with its terminator does not fit is shown as its first 1022
// bytes and a plus sign. Exported files are written whole, so that they
// read back to the same configuration.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/zel_platform.h"

enum IniOutputMode : int32_t {
    INI_OUTPUT_LISTING = 0,  // cut to the 1024-byte buffer
    INI_OUTPUT_EXPORT = 1,   // whole
};

// What a listing shows in place of the value of a secret-bearing setting.
inline constexpr char INI_OUTPUT_MASK[] = "********";

// Writes format to stream with text, in UTF-8, in place of its one "%s"
// (the format holds no other conversion). Returns 0 or the error of
// Utf8Output_write.
int32_t IniOutput_write(FILE* stream, const char* format, const WCHAR* text, IniOutputMode mode);
