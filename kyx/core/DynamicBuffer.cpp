/*
 * Manages one block of bytes that is either owned or borrowed, with the owned flag deciding
 * whether release frees it. Each change of block goes through release, and new memory is obtained
 * before the old is given up, so a refused size or failed allocation leaves the buffer as it was.
 */
#include "kyx/core/DynamicBuffer.h"

#include <cstring>
#include <new>

#include "storlib/Debug.h"

const char* DynamicBufferException::what() const noexcept {
    return code == kAllocationFailed ? "buffer allocation failed" : "buffer size not allowed";
}

namespace {

char* allocateBytes(int32_t capacity) {
    // Checked before the cast, which would turn -1 into a huge size_t.
    if (capacity < 0) throw DynamicBufferException(DynamicBufferException::kBadSize);
    char* bytes = new (std::nothrow) char[static_cast<size_t>(capacity)];
    if (bytes == nullptr) throw DynamicBufferException(DynamicBufferException::kAllocationFailed);
    return bytes;
}

}  // namespace

DynamicBuffer::DynamicBuffer(int32_t initialCapacity) {
    traceConstruct("DynamicBuffer");
    if (initialCapacity != 0) allocate(initialCapacity);
}

DynamicBuffer::DynamicBuffer(char* bytes, int32_t size) {
    traceConstruct("DynamicBuffer");
    attach(bytes, size);
}

DynamicBuffer::~DynamicBuffer() {
    traceDestruct("DynamicBuffer");
    release();
}

void DynamicBuffer::allocate(int32_t newCapacity) {
    if (newCapacity == 0) {
        release();
        return;
    }
    char* bytes = allocateBytes(newCapacity);
    release();
    data = bytes;
    capacity = newCapacity;
    owned = true;
}

void DynamicBuffer::resize(int32_t newCapacity, uint32_t keep) {
    if (newCapacity == 0) {
        if (keep != 0 && data != nullptr && capacity != 0)
            throw DynamicBufferException(DynamicBufferException::kBadSize);
        release();
        return;
    }
    // With capacity 100 and keep UINT32_MAX, kept is 100 and a newCapacity of 80 is refused; with
    // keep 50, 50 bytes are copied.
    const uint32_t kept = keep < static_cast<uint32_t>(capacity) ? keep : static_cast<uint32_t>(capacity);
    if (newCapacity < 0 || static_cast<uint32_t>(newCapacity) < kept)
        throw DynamicBufferException(DynamicBufferException::kBadSize);
    char* bytes = allocateBytes(newCapacity);
    if (kept != 0) std::memcpy(bytes, data, kept);
    release();
    data = bytes;
    capacity = newCapacity;
    owned = true;
}

void DynamicBuffer::attach(char* bytes, int32_t size) {
    // Owned data is freed first, so bytes must not point into this buffer's own block.
    release();
    if (bytes == nullptr || size <= 0) return;
    data = bytes;
    capacity = size;
    owned = false;
}

void DynamicBuffer::release() {
    if (owned) delete[] data;
    data = nullptr;
    capacity = 0;
    owned = false;
}
