// Room of 2 MiB or more that the kernel may back with huge pages: the later
// blocks of a large hive's tree and the text of a large hive file.
// Such room touched a 4 KiB page at a time takes a page fault for every
// page, thousands for each command on a hive of 10,000 regions; a huge page
// takes one for 2 MiB. Smaller room is allocated as any other.
#pragma once

#include <cstddef>

// Room of at least this size starts at a multiple of it, as a huge page must.
inline constexpr size_t kLargeBlockHugePage = 2 * 1024 * 1024;

// Room for bytes. Throws std::bad_alloc.
void* LargeBlock_allocate(size_t bytes);
// Frees room of LargeBlock_allocate(bytes).
void LargeBlock_free(void* block, size_t bytes) noexcept;

// Room of LargeBlock_allocate that frees itself; empty when made without a
// size or moved from.
class LargeBlock {
public:
    LargeBlock() = default;
    // Throws std::bad_alloc.
    explicit LargeBlock(size_t bytes) : data_(static_cast<char*>(LargeBlock_allocate(bytes))), bytes_(bytes) {}
    ~LargeBlock() { reset(); }
    LargeBlock(LargeBlock&& other) noexcept : data_(other.data_), bytes_(other.bytes_) {
        other.data_ = nullptr;
        other.bytes_ = 0;
    }
    LargeBlock& operator=(LargeBlock&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = other.data_;
            bytes_ = other.bytes_;
            other.data_ = nullptr;
            other.bytes_ = 0;
        }
        return *this;
    }
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;

    char* data() const { return data_; }
    size_t size() const { return bytes_; }

private:
    void reset() noexcept {
        if (data_ != nullptr) {
            LargeBlock_free(data_, bytes_);
            data_ = nullptr;
            bytes_ = 0;
        }
    }

    char* data_ = nullptr;
    size_t bytes_ = 0;
};
