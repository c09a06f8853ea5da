// UTF-8 output of the system's UTF-16 texts: exported INI files are UTF-8.
//
// Texts are converted in pieces through a fixed buffer, so writing never
// allocates and a text of any length goes out whole. The cut form is the
// one of console listings that show a text through a 1024-byte buffer.
// Utf8Buffer gathers such texts, so that a file's many small texts reach
// its stream in a few large writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/zel_platform.h"

// Bytes of the listing buffer, terminator included.
inline constexpr size_t UTF8_OUTPUT_LISTING_BUFFER = 1024;

// Bytes a piece of Utf8Output_convertPiece takes at most.
inline constexpr size_t UTF8_OUTPUT_PIECE_BYTES = 768;

// Converts the next piece of text, which starts at text (not at its end),
// into buffer of UTF8_OUTPUT_PIECE_BYTES: at most 256 units up to the
// text's NUL, never ending between the two halves of a surrogate pair, the
// pieces every writer here converts a text in. *units gets the piece's
// units. Returns its bytes, or 0 when it does not convert.
int Utf8Output_convertPiece(const WCHAR* text, char* buffer, size_t* units);

// Writes text (none counts as empty) to stream as UTF-8, whole. Returns 0,
// ERROR_NO_UNICODE_TRANSLATION when a piece does not convert, or
// ERROR_WRITE_FAULT when the stream fails; what was converted before the
// failure has been written.
int32_t Utf8Output_write(FILE* stream, const WCHAR* text);

// Writes text as a listing shows it: whole when its UTF-8 form with a
// terminator fits in UTF8_OUTPUT_LISTING_BUFFER bytes, else its first 1022
// bytes followed by "+". Returns as Utf8Output_write.
int32_t Utf8Output_writeCut(FILE* stream, const WCHAR* text);

// Texts gathered as UTF-8 before they reach a stream, each converted as
// Utf8Output_write and Utf8Output_writeCut convert it (the same bytes, a
// text that does not convert ending at the same piece). Bound to a stream,
// a full buffer goes out to it and nothing is allocated; unbound, the
// buffer grows on the heap until writeTo sends the whole text at once.
// Every call returns 0 or the first failure: ERROR_NO_UNICODE_TRANSLATION,
// ERROR_WRITE_FAULT of the stream, or ERROR_NOT_ENOUGH_MEMORY when an
// unbound buffer cannot grow. What was gathered may be a secret (a
// profile's password): it is wiped when the buffer goes.
class Utf8Buffer {
public:
    explicit Utf8Buffer(FILE* stream = nullptr) : stream_(stream) {}
    ~Utf8Buffer();
    Utf8Buffer(const Utf8Buffer&) = delete;
    Utf8Buffer& operator=(const Utf8Buffer&) = delete;

    int32_t bytes(const char* bytes, size_t count) {
        if (capacity_ - used_ < count) {
            return moreBytes(bytes, count);
        }
        std::memcpy(data_ + used_, bytes, count);
        used_ += count;
        return 0;
    }
    int32_t literal(const char* text) { return bytes(text, std::strlen(text)); }
    // text (none counts as empty) whole, as Utf8Output_write writes it.
    int32_t text(const WCHAR* text);
    // text as Utf8Output_writeCut writes it: nothing when it does not convert.
    int32_t textCut(const WCHAR* text);
    // Bound: sends what was gathered to the stream and empties the buffer.
    int32_t flush();
    // Sends what was gathered to stream in one write; the buffer keeps it.
    int32_t writeTo(FILE* stream) const;

    const char* data() const { return data_; }
    size_t size() const { return used_; }

private:
    // Makes room for count more bytes: by a flush when bound, else by
    // growing.
    int32_t reserve(size_t count);
    // bytes() of more than the buffer has room for.
    int32_t moreBytes(const char* bytes, size_t count);
    // Notes how far the text has reached into inline_, before used_ drops.
    void noteDirty() {
        if (data_ == inline_ && used_ > dirty_) {
            dirty_ = used_;
        }
    }

    static constexpr size_t kInlineBytes = 8192;
    FILE* stream_;
    char inline_[kInlineBytes];
    char* data_ = inline_;
    size_t capacity_ = kInlineBytes;
    size_t used_ = 0;
    size_t dirty_ = 0;  // bytes of inline_ that have held text
};
