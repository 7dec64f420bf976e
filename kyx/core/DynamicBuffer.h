// The byte buffer under the Kyx text stream: owned or borrowed, resizable.
#pragma once

#include <cstdint>
#include <exception>

// Raised by DynamicBuffer: code 1 when an allocation failed, code 2 when a size is not allowed.
class DynamicBufferException : public std::exception {
public:
    static constexpr int kAllocationFailed = 1;
    static constexpr int kBadSize = 2;

    explicit DynamicBufferException(int code) : code(code) {}
    int getCode() const { return code; }
    const char* what() const noexcept override;

private:
    int code;
};

// Capacities are signed 32-bit byte counts; a negative one is refused with code 2.
class DynamicBuffer {
public:
    // Capacity 0 gives an empty buffer; otherwise an owned allocation of that many bytes.
    explicit DynamicBuffer(int32_t capacity = 0);
    // Borrows the caller's bytes when both are given; otherwise empty. The caller keeps them alive.
    DynamicBuffer(char* data, int32_t capacity);
    DynamicBuffer(const DynamicBuffer&) = delete;
    DynamicBuffer& operator=(const DynamicBuffer&) = delete;
    ~DynamicBuffer();

    // Capacity 0 releases; otherwise replaces the data with a new owned allocation (contents undefined).
    void allocate(int32_t capacity);
    // A new owned allocation of newCapacity bytes holding the first min(keep, capacity) bytes of the old
    // data. newCapacity 0 releases, unless bytes were to be kept (code 2); a capacity smaller than what is
    // kept is refused (code 2). Pass UINT32_MAX as keep to keep everything.
    void resize(int32_t newCapacity, uint32_t keep);
    // Frees owned data and borrows the given bytes; no data or capacity 0 releases instead.
    void attach(char* data, int32_t capacity);
    // Frees owned data; afterwards capacity 0, no data, not owned.
    void release();

    int32_t getCapacity() const { return capacity; }
    char* getData() const { return data; }
    bool isOwned() const { return owned; }

private:
    int32_t capacity = 0;
    char* data = nullptr;
    bool owned = false;
};
