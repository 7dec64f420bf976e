// A growable array of fixed-size, trivially copyable items (element pointers, pairs of texts), kept as
// bytes. Allocation failures raise DynamicBufferException with code 1, like the Kyx buffer.
#pragma once

#include <cstddef>

class DynamicArray {
public:
    // growBytes is rounded up to a whole number of items, at least one.
    explicit DynamicArray(size_t itemSize, size_t growBytes = 0);
    DynamicArray(const DynamicArray&) = delete;
    DynamicArray& operator=(const DynamicArray&) = delete;
    ~DynamicArray();

    size_t getCount() const { return count; }
    size_t getItemSize() const { return itemSize; }
    size_t getCapacityBytes() const { return capacity; }
    size_t getGrowBytes() const { return growBytes; }

    // The item at index, or null past the end.
    void* getItem(size_t index);
    const void* getItem(size_t index) const;

    // Copies itemSize bytes from item to index: an index inside the used range shifts the items from there
    // up by one, any other index appends.
    void insert(size_t index, const void* item);
    void append(const void* item) { insert(count, item); }

    // Drops the last item (none: nothing); the storage stays.
    void removeLast() {
        if (count) --count;
    }

    // Sets the capacity to bytes, but never below what the items use, rounded up to the growth step.
    void resize(size_t bytes);

    // Forgets the items and frees the storage.
    void clear();

private:
    size_t roundUp(size_t bytes) const;
    void reallocate(size_t bytes);

    size_t itemSize;
    size_t growBytes;
    size_t capacity = 0;  // bytes
    size_t count = 0;     // items
    unsigned char* data = nullptr;
};
