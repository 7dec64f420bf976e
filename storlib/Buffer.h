// An owned byte array with its size. An empty buffer has no bytes and size 0; a non-empty one has both.
#pragma once

#include <cstdint>
#include <cstdio>

class Buffer {
public:
    Buffer() = default;
    // size bytes (zeroed) when size is not 0, else empty.
    explicit Buffer(uint32_t size);
    // A copy of the bytes when both the pointer and the size are non-zero, else empty.
    Buffer(uint32_t size, const void* bytes);
    Buffer(const Buffer& other);
    Buffer(Buffer&& other) noexcept;
    ~Buffer();

    // Reuses this buffer's block when the sizes match; an empty source empties this buffer.
    Buffer& operator=(const Buffer& other);
    Buffer& operator=(Buffer&& other) noexcept;

    bool operator==(const Buffer& other) const;
    bool operator!=(const Buffer& other) const { return !(*this == other); }

    // Byte i, or 0 when i is not below the size.
    uint8_t getByte(uint32_t i) const { return i < size ? bytes[i] : 0; }
    // The index must be below Size().
    uint8_t& operator[](uint32_t i) { return bytes[i]; }
    const uint8_t& operator[](uint32_t i) const { return bytes[i]; }

    uint8_t* Ptr() const { return bytes; }
    char* CPtr() const { return reinterpret_cast<char*>(bytes); }
    void* getAddr() const { return bytes; }
    uint32_t Size() const { return size; }

    // Resizes to newSize. With keep, the first min(old, new) bytes survive; without it (or for size 0)
    // the old bytes are dropped. Returns the new bytes (null for size 0). Bytes not kept are zero.
    uint8_t* Alloc(uint32_t newSize, bool keep);
    // Zeroes every byte.
    void Clear();

    static bool isValidBuffer(uint32_t size, const void* bytes);

    // Hex dump, four bytes a line, highest index first, then the same bytes as characters.
    void Print(FILE* stream) const;

private:
    void release();

    uint8_t* bytes = nullptr;
    uint32_t size = 0;
};
