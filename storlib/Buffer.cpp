/*
 * Manages one heap block and its length, changing the two together. release is the shared way back
 * to the empty state, and assignment and Alloc use it before taking on new contents. A pointer
 * obtained from Ptr goes stale once the block is replaced or released.
 */
#include "storlib/Buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

Buffer::Buffer(uint32_t n) {
    if (n != 0) {
        bytes = new uint8_t[n]();
        size = n;
    }
}

Buffer::Buffer(uint32_t n, const void* src) {
    if (n != 0 && src != nullptr) {
        bytes = new uint8_t[n];
        std::memcpy(bytes, src, n);
        size = n;
    }
}

Buffer::Buffer(const Buffer& other) : Buffer(other.size, other.bytes) {}

// Emptying the source leaves its destructor nothing to free, so the block keeps a single owner.
Buffer::Buffer(Buffer&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)), size(std::exchange(other.size, 0)) {}

Buffer::~Buffer() { release(); }

void Buffer::release() {
    delete[] bytes;
    bytes = nullptr;
    size = 0;
}

Buffer& Buffer::operator=(const Buffer& other) {
    if (this == &other) return *this;
    // An empty source has size 0, so it also lands here and the next line returns with this buffer
    // empty. Going from 8 bytes to 4 frees the block and allocates anew; 8 to 8 only copies.
    if (bytes != nullptr && size != other.size) release();
    if (other.bytes == nullptr) return *this;
    if (bytes == nullptr) {
        bytes = new uint8_t[other.size];
        size = other.size;
    }
    std::memcpy(bytes, other.bytes, size);
    return *this;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        release();
        bytes = std::exchange(other.bytes, nullptr);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

bool Buffer::operator==(const Buffer& other) const {
    // The size test keeps memcmp away from the null pointers of two empty buffers.
    return size == other.size && (size == 0 || std::memcmp(bytes, other.bytes, size) == 0);
}

uint8_t* Buffer::Alloc(uint32_t newSize, bool keep) {
    if (!keep || newSize == 0) {
        release();
        if (newSize == 0) return nullptr;
    }
    // The old block must live until its bytes are copied. Growing from 4 to 10 with keep copies 4
    // bytes and leaves the other 6 zero.
    uint8_t* block = new uint8_t[newSize]();
    if (bytes != nullptr) std::memcpy(block, bytes, std::min(size, newSize));
    delete[] bytes;
    bytes = block;
    size = newSize;
    return bytes;
}

void Buffer::Clear() {
    if (bytes != nullptr) std::memset(bytes, 0, size);
}

bool Buffer::isValidBuffer(uint32_t, const void*) { return true; }

void Buffer::Print(FILE* stream) const {
    uint32_t start = 0;
    // Bytes 01 02 03 04 print as 04030201. With 6 bytes the second line starts with two pairs of
    // dashes, and an empty buffer still prints one line, all dashes.
    do {
        fprintf(stream, "%04x: ", start);
        for (int j = 3; j >= 0; --j) {
            const uint32_t i = start + static_cast<uint32_t>(j);
            if (i < size)
                fprintf(stream, "%02x", bytes[i]);
            else
                fprintf(stream, "--");
        }
        fprintf(stream, " : ");
        for (int j = 3; j >= 0; --j) {
            const uint32_t i = start + static_cast<uint32_t>(j);
            if (i < size)
                fprintf(stream, "%c", bytes[i]);
            else
                fprintf(stream, " ");
        }
        fprintf(stream, "\n");
        start += 4;
    } while (start < size);
}
