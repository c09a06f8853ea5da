// UTF-8 output: the stream writers and Utf8Buffer, all converting through
// one piece conversion.
#include "core/utf8_output.h"

#include <cstring>

namespace {

// UTF-16 units converted at a time; a unit takes at most three bytes.
constexpr size_t kPieceUnits = 256;
constexpr size_t kPieceBytes = 3 * kPieceUnits;
static_assert(kPieceBytes == UTF8_OUTPUT_PIECE_BYTES);

int32_t WriteBytes(FILE* stream, const char* bytes, size_t count) {
    return fwrite(bytes, 1, count, stream) == count ? 0 : static_cast<int32_t>(ERROR_WRITE_FAULT);
}

// Converts the next piece of text (which starts at text, not at its end)
// into buffer of kPieceBytes: at most kPieceUnits units up to the text's
// NUL, never ending between the two halves of a surrogate pair. Gives the
// piece's units in *units and its bytes, or 0 when it does not convert.
// Texts are mostly ASCII, whose units are their bytes: the piece is
// measured as it is copied, so that an ASCII piece is read once and goes
// without the code page conversion. Inline, as Utf8Buffer::text calls it
// for every piece of an export.
inline int ConvertNextPiece(const WCHAR* text, char* buffer, size_t* units) {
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
    return WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), buffer, static_cast<int>(kPieceBytes),
                               nullptr, nullptr);
}

// The cut form of text in buffer: *length bytes. *touched, when asked for,
// is how many bytes of buffer the conversion may have written, more than
// *length when the text was cut or did not convert. Returns 0 or
// ERROR_NO_UNICODE_TRANSLATION.
constexpr size_t kCutBufferBytes = UTF8_OUTPUT_LISTING_BUFFER + kPieceBytes;

int32_t CutForm(const WCHAR* text, char (&buffer)[kCutBufferBytes], size_t* length, size_t* touched = nullptr) {
    // A piece begins within the listing buffer, so a whole piece fits
    // behind it.
    size_t used = 0;
    while (*text != 0 && used + 1 <= UTF8_OUTPUT_LISTING_BUFFER) {
        size_t units = 0;
        int bytes = ConvertNextPiece(text, buffer + used, &units);
        if (bytes <= 0) {
            if (touched != nullptr) {
                *touched = sizeof buffer;
            }
            return ERROR_NO_UNICODE_TRANSLATION;
        }
        used += static_cast<size_t>(bytes);
        text += units;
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

int Utf8Output_convertPiece(const WCHAR* text, char* buffer, size_t* units) {
    return ConvertNextPiece(text, buffer, units);
}

int32_t Utf8Output_write(FILE* stream, const WCHAR* text) {
    if (text == nullptr) {
        return 0;
    }
    char buffer[kPieceBytes];
    while (*text != 0) {
        size_t units = 0;
        int bytes = ConvertNextPiece(text, buffer, &units);
        if (bytes <= 0) {
            return ERROR_NO_UNICODE_TRANSLATION;
        }
        int32_t status = WriteBytes(stream, buffer, static_cast<size_t>(bytes));
        if (status != 0) {
            return status;
        }
        text += units;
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
