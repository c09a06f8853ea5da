// The console listings' output: their lines gathered in a block on the
// stack and written to the stream whenever the block fills and when the
// listing ends, so that a listing of thousands of regions costs a few
// writes of the stream, not a call of it for every piece of every line.
// Texts are shown as the console shows them, in the ANSI code page and cut
// to a buffer of LISTING_OUTPUT_TEXT_BYTES.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/zel_platform.h"

// Bytes of a listed text as the console shows it, terminator included.
inline constexpr int32_t LISTING_OUTPUT_TEXT_BYTES = 1024;

class ListingOutput {
public:
    explicit ListingOutput(FILE* stream = stdout) : stream_(stream) {}
    ~ListingOutput() { flush(); }
    ListingOutput(const ListingOutput&) = delete;
    ListingOutput& operator=(const ListingOutput&) = delete;

    void write(const char* bytes, size_t length) {
        if (length > sizeof buffer_ - used_) {
            flush();
            if (length > sizeof buffer_) {
                fwrite(bytes, 1, length, stream_);
                return;
            }
        }
        std::memcpy(buffer_ + used_, bytes, length);
        used_ += length;
    }
    void put(const char* text) { write(text, std::strlen(text)); }
    // A line of length "=", the underline of a listed name.
    void underline(size_t length);
    // text (none shows as empty) converted straight into the block: its
    // first LISTING_OUTPUT_TEXT_BYTES - 1 bytes when it is longer.
    void putText(const WCHAR* text);
    // Hands the pieces of a printed rule (ValueConstraint_printTo) on to
    // the ListingOutput context.
    static void take(const char* bytes, size_t length, void* context) {
        static_cast<ListingOutput*>(context)->write(bytes, length);
    }
    // Sends what was gathered to the stream.
    void flush() {
        if (used_ > 0) {
            fwrite(buffer_, 1, used_, stream_);
            used_ = 0;
        }
    }

private:
    FILE* stream_;
    char buffer_[16 * 1024];
    size_t used_ = 0;
};
