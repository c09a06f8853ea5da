/*
 * Writes the format's bytes literally around the converted text, without printf, so a "%%" would
 * come out as two signs.
 */
#include "commands/ini_output.h"

#include <cstring>

#include "core/utf8_output.h"

int32_t IniOutput_write(FILE* stream, const char* format, const WCHAR* text, IniOutputMode mode) {
    const char* placeholder = std::strstr(format, "%s");
    // For "Key=%s\n" the prefix is 4 bytes; without a "%s" it is the whole format and text goes
    // unused.
    size_t prefix = placeholder != nullptr ? static_cast<size_t>(placeholder - format) : std::strlen(format);
    fwrite(format, 1, prefix, stream);
    if (placeholder == nullptr) {
        return 0;
    }
    int32_t status = mode == INI_OUTPUT_EXPORT ? Utf8Output_write(stream, text) : Utf8Output_writeCut(stream, text);
    fputs(placeholder + 2, stream);
    return status;
}
