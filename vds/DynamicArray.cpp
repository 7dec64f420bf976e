/*
 * Keeps fixed-size items as raw bytes in one malloc block. insert and resize both get new storage
 * through roundUp and reallocate, which copies the items across. Capacity is in bytes, while count
 * is in items. Pointers from getItem hold only until the next insert, resize or clear.
 */
#include "vds/DynamicArray.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kyx/core/DynamicBuffer.h"

namespace {

[[noreturn]] void allocationFailed() { throw DynamicBufferException(DynamicBufferException::kAllocationFailed); }

}  // namespace

// Rounds the growth step up to whole items: size 8 with grow 20 gives 3 items, or 24 bytes. The
// step is never zero, since roundUp divides by it.
DynamicArray::DynamicArray(size_t itemSize, size_t grow) : itemSize(itemSize ? itemSize : 1), growBytes(0) {
    const size_t items = grow / this->itemSize + (grow % this->itemSize ? 1 : 0);
    if (items > SIZE_MAX / this->itemSize) allocationFailed();
    growBytes = (items ? items : 1) * this->itemSize;
}

DynamicArray::~DynamicArray() { std::free(data); }

void* DynamicArray::getItem(size_t index) { return index < count ? data + index * itemSize : nullptr; }

const void* DynamicArray::getItem(size_t index) const { return index < count ? data + index * itemSize : nullptr; }

size_t DynamicArray::roundUp(size_t bytes) const {
    const size_t rest = bytes % growBytes;
    if (rest == 0) return bytes;
    if (bytes > SIZE_MAX - (growBytes - rest)) allocationFailed();
    return bytes + (growBytes - rest);
}

void DynamicArray::reallocate(size_t bytes) {
    if (count == 0) {
        // Nothing to keep: free first, so the old and the new storage are never held together.
        std::free(data);
        data = nullptr;
        capacity = 0;
    }
    // malloc(0) may return null, which would look like a failure.
    void* bigger = std::malloc(bytes ? bytes : 1);
    if (bigger == nullptr) allocationFailed();
    if (count) std::memcpy(bigger, data, count * itemSize);
    std::free(data);
    data = static_cast<unsigned char*>(bigger);
    capacity = bytes;
}

// An index at or past the end appends. The item is copied after storage may have moved, so it must
// not point into this array.
void DynamicArray::insert(size_t index, const void* item) {
    const size_t used = count * itemSize;
    if (capacity - used < itemSize) {
        // At least one growth step, and at least the size already held, so that a long list costs
        // linear time to build, not quadratic.
        const size_t step = capacity > growBytes ? capacity : growBytes;
        if (capacity > SIZE_MAX - step) allocationFailed();
        reallocate(roundUp(capacity + step));
    }
    if (index < count) {
        unsigned char* at = data + index * itemSize;
        std::memmove(at + itemSize, at, used - index * itemSize);
        std::memcpy(at, item, itemSize);
    } else {
        std::memcpy(data + used, item, itemSize);
    }
    ++count;
}

void DynamicArray::resize(size_t bytes) {
    const size_t used = count * itemSize;
    if (bytes == 0 && used == 0) {
        clear();
        return;
    }
    // Shrinking stops at the bytes in use, so no item is lost.
    reallocate(roundUp(bytes < used ? used : bytes));
}

void DynamicArray::clear() {
    std::free(data);
    data = nullptr;
    capacity = 0;
    count = 0;
}
