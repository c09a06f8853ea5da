#include "core/utf8_output.h"

#include <cstring>

namespace {

// UTF-16 units converted at a time; a unit takes at most three bytes.
constexpr size_t kPieceUnits = 256;
constexpr size_t kPieceBytes = 3 * kPieceUnits;

// Units of the next piece of text (of remaining units): never ends between
// the two halves of a surrogate pair.
size_t PieceLength(const WCHAR* text, size_t remaining) {
    size_t piece = remaining < kPieceUnits ? remaining : kPieceUnits;
    if (piece < remaining && text[piece - 1] >= 0xD800 && text[piece - 1] <= 0xDBFF) {
        --piece;
    }
    return piece;
}

// Converts the piece into buffer; returns its bytes, or 0 when it does not
// convert. Exported texts are mostly ASCII, whose units are their bytes: a
// piece of nothing else is copied without the code page conversion.
int ConvertPiece(const WCHAR* text, size_t units, char* buffer, size_t size) {
    size_t ascii = 0;
    while (ascii < units && text[ascii] < 0x80) {
        ++ascii;
    }
    if (ascii == units && units <= size) {
        for (size_t i = 0; i < units; ++i) {
            buffer[i] = static_cast<char>(text[i]);
        }
        return static_cast<int>(units);
    }
    return WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), buffer, static_cast<int>(size), nullptr,
                               nullptr);
}

int32_t WriteBytes(FILE* stream, const char* bytes, size_t count) {
    return fwrite(bytes, 1, count, stream) == count ? 0 : static_cast<int32_t>(ERROR_WRITE_FAULT);
}

}  // namespace

int32_t Utf8Output_write(FILE* stream, const WCHAR* text) {
    if (text == nullptr) {
        return 0;
    }
    char buffer[kPieceBytes];
    size_t remaining = wcslen(text);
    while (remaining > 0) {
        size_t piece = PieceLength(text, remaining);
        int bytes = ConvertPiece(text, piece, buffer, sizeof buffer);
        if (bytes <= 0) {
            return ERROR_NO_UNICODE_TRANSLATION;
        }
        int32_t status = WriteBytes(stream, buffer, static_cast<size_t>(bytes));
        if (status != 0) {
            return status;
        }
        text += piece;
        remaining -= piece;
    }
    return 0;
}

int32_t Utf8Output_writeCut(FILE* stream, const WCHAR* text) {
    if (text == nullptr) {
        return 0;
    }
    // Room for a full listing buffer and one more piece behind it.
    char buffer[UTF8_OUTPUT_LISTING_BUFFER + kPieceBytes];
    size_t used = 0;
    size_t remaining = wcslen(text);
    while (remaining > 0 && used + 1 <= UTF8_OUTPUT_LISTING_BUFFER) {
        size_t piece = PieceLength(text, remaining);
        int bytes = ConvertPiece(text, piece, buffer + used, sizeof buffer - used);
        if (bytes <= 0) {
            return ERROR_NO_UNICODE_TRANSLATION;
        }
        used += static_cast<size_t>(bytes);
        text += piece;
        remaining -= piece;
    }
    if (used + 1 <= UTF8_OUTPUT_LISTING_BUFFER) {
        return WriteBytes(stream, buffer, used);
    }
    constexpr size_t kKept = UTF8_OUTPUT_LISTING_BUFFER - 2;
    buffer[kKept] = '+';
    return WriteBytes(stream, buffer, kKept + 1);
}
