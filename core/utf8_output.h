// UTF-8 output of the system's UTF-16 texts: exported INI files are UTF-8.
//
// Texts are converted in pieces through a fixed buffer, so writing never
// allocates and a text of any length goes out whole. The cut form is the
// one of console listings that show a text through a 1024-byte buffer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/zel_platform.h"

// Bytes of the listing buffer, terminator included.
inline constexpr size_t UTF8_OUTPUT_LISTING_BUFFER = 1024;

// Writes text (none counts as empty) to stream as UTF-8, whole. Returns 0,
// ERROR_NO_UNICODE_TRANSLATION when a piece does not convert, or
// ERROR_WRITE_FAULT when the stream fails; what was converted before the
// failure has been written.
int32_t Utf8Output_write(FILE* stream, const WCHAR* text);

// Writes text as a listing shows it: whole when its UTF-8 form with a
// terminator fits in UTF8_OUTPUT_LISTING_BUFFER bytes, else its first 1022
// bytes followed by "+". Returns as Utf8Output_write.
int32_t Utf8Output_writeCut(FILE* stream, const WCHAR* text);
