// UTF-8 output: the piece conversion shared by the stream writers and
// Utf8Buffer.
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

// The units of the piece of text that starts at text (not at its end),
// ended as PieceLength ends it, converted into buffer of kPieceBytes: the
// bytes, or 0 when the piece does not convert. The piece is measured as it
// is copied, so that an ASCII piece is read once.
int ConvertNextPiece(const WCHAR* text, char* buffer, size_t* units) {
    size_t length = 0;
    while (length < kPieceUnits && text[length] != 0 && text[length] < 0x80) {
        buffer[length] = static_cast<char>(text[length]);
        ++length;
    }
    if (length == kPieceUnits || text[length] == 0) {
        *units = length;
        return static_cast<int>(length);
    }
    while (length < kPieceUnits && text[length] != 0) {
        ++length;
    }
    // More text follows: a piece never ends between two surrogates.
    if (text[length] != 0 && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) {
        --length;
    }
    *units = length;
    return ConvertPiece(text, length, buffer, kPieceBytes);
}

// The cut form of text in buffer: *length bytes. *touched, when asked for,
// is how many bytes of buffer the conversion may have written, more than
// *length when the text was cut or did not convert. Returns 0 or
// ERROR_NO_UNICODE_TRANSLATION.
constexpr size_t kCutBufferBytes = UTF8_OUTPUT_LISTING_BUFFER + kPieceBytes;

int32_t CutForm(const WCHAR* text, char (&buffer)[kCutBufferBytes], size_t* length, size_t* touched = nullptr) {
    size_t used = 0;
    size_t remaining = wcslen(text);
    while (remaining > 0 && used + 1 <= UTF8_OUTPUT_LISTING_BUFFER) {
        size_t piece = PieceLength(text, remaining);
        int bytes = ConvertPiece(text, piece, buffer + used, sizeof buffer - used);
        if (bytes <= 0) {
            if (touched != nullptr) {
                *touched = sizeof buffer;
            }
            return ERROR_NO_UNICODE_TRANSLATION;
        }
        used += static_cast<size_t>(bytes);
        text += piece;
        remaining -= piece;
    }
    if (touched != nullptr) {
        *touched = used;
    }
    if (used + 1 <= UTF8_OUTPUT_LISTING_BUFFER) {
        *length = used;
        return 0;
    }
    constexpr size_t kKept = UTF8_OUTPUT_LISTING_BUFFER - 2;
    buffer[kKept] = '+';
    *length = kKept + 1;
    return 0;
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
    char buffer[kCutBufferBytes];
    size_t length = 0;
    int32_t status = CutForm(text, buffer, &length);
    return status != 0 ? status : WriteBytes(stream, buffer, length);
}

Utf8Buffer::~Utf8Buffer() {
    noteDirty();
    Memory_secureZero(inline_, dirty_);
    if (data_ != inline_) {
        Memory_secureZero(data_, used_);
        Memory_free(data_);
    }
}

int32_t Utf8Buffer::reserve(size_t count) {
    if (capacity_ - used_ >= count) {
        return 0;
    }
    if (stream_ != nullptr) {
        int32_t status = flush();
        // A text larger than the whole buffer goes out as it is.
        return status != 0 ? status : (capacity_ >= count ? 0 : static_cast<int32_t>(ERROR_MORE_DATA));
    }
    size_t capacity = capacity_;
    while (capacity - used_ < count) {
        if (capacity > SIZE_MAX / 2) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        capacity *= 2;
    }
    auto* grown = static_cast<char*>(Memory_allocate(capacity));
    if (grown == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::memcpy(grown, data_, used_);
    noteDirty();
    if (data_ != inline_) {
        Memory_secureZero(data_, used_);
        Memory_free(data_);
    }
    data_ = grown;
    capacity_ = capacity;
    return 0;
}

int32_t Utf8Buffer::moreBytes(const char* bytes, size_t count) {
    int32_t status = reserve(count);
    if (status == ERROR_MORE_DATA) {
        return WriteBytes(stream_, bytes, count);
    }
    if (status != 0) {
        return status;
    }
    std::memcpy(data_ + used_, bytes, count);
    used_ += count;
    return 0;
}

int32_t Utf8Buffer::text(const WCHAR* text) {
    if (text == nullptr) {
        return 0;
    }
    while (*text != 0) {
        int32_t status = reserve(kPieceBytes);
        if (status != 0) {
            return status;
        }
        size_t units = 0;
        int bytes = ConvertNextPiece(text, data_ + used_, &units);
        if (bytes <= 0) {
            // What a failed conversion left behind the text is no text of
            // the buffer's, and is wiped now.
            Memory_secureZero(data_ + used_, kPieceBytes);
            return ERROR_NO_UNICODE_TRANSLATION;
        }
        used_ += static_cast<size_t>(bytes);
        text += units;
    }
    return 0;
}

int32_t Utf8Buffer::textCut(const WCHAR* text) {
    if (text == nullptr) {
        return 0;
    }
    char buffer[kCutBufferBytes];
    size_t length = 0;
    size_t touched = 0;
    int32_t status = CutForm(text, buffer, &length, &touched);
    if (status == 0) {
        status = bytes(buffer, length);
    }
    // Like the gathered text, its copy here may be a secret, also the part
    // a cut left out or a failed conversion left behind.
    Memory_secureZero(buffer, touched);
    return status;
}

int32_t Utf8Buffer::flush() {
    if (stream_ == nullptr || used_ == 0) {
        return 0;
    }
    int32_t status = WriteBytes(stream_, data_, used_);
    noteDirty();
    used_ = 0;
    return status;
}

int32_t Utf8Buffer::writeTo(FILE* stream) const { return used_ == 0 ? 0 : WriteBytes(stream, data_, used_); }
