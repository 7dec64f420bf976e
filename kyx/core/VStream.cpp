/*
 * Turns strings, characters and numbers into bytes in one buffer. The formatted writes end in
 * writeField, which pads to the field width and hands the bytes to append; append asks makeRoom
 * for space, and makeRoom either grows the buffer or, for a fixed one, restarts at the front. The
 * format settings stay in force between writes, except the width, which serves one write.
 */
#include "kyx/core/VStream.h"

#include <cstdio>
#include <cstring>

#include "storlib/Debug.h"

namespace {

// The two codecs each character is offered to, in turn: "iso-8859-1" takes codes 0 to 255 as one byte,
// "nop" takes nothing; a character both decline is written as "?" through the first.
bool encodeLatin1(unsigned code, char& out) {
    if (code > 0xFF) return false;
    out = static_cast<char>(code);
    return true;
}

bool encodeNothing(unsigned, char&) { return false; }

inline char encode(unsigned code) {
    char out = 0;
    if (encodeLatin1(code, out) || encodeNothing(code, out)) return out;
    encodeLatin1('?', out);
    return out;
}

constexpr uint64_t kGrowStep = 4096;
constexpr uint32_t kSpare = 4;  // bytes kept free behind the text, room for its terminator

}  // namespace

VStream::VStream(int32_t initialCapacity) : buffer(initialCapacity) { traceConstruct("VStream"); }

VStream::VStream(char* callerBuffer, int32_t capacity) : buffer(callerBuffer, capacity) {
    traceConstruct("VStream");
    // Decided by what the buffer holds rather than by the arguments, so a stream that got no
    // usable memory from the caller grows like one of its own.
    fixed = buffer.getData() != nullptr;
}

VStream::~VStream() { traceDestruct("VStream"); }

// The format settings, a pending field width included, survive a reset; resetFormat clears those.
void VStream::reset() {
    length = 0;
    overflow = false;
}

void VStream::setPrefix(const char* text) {
    // Clearing first and copying at most seven characters keeps the last byte NUL, which
    // formatNumber relies on to find the end of the prefix. Null leaves the prefix empty.
    std::memset(format.prefix, 0, sizeof format.prefix);
    if (text != nullptr) std::strncpy(format.prefix, text, sizeof format.prefix - 1);
}

// Below one page the capacity doubles, at least once: from 0, a need of 100 gives 32, 64, then
// 128. Beyond that the need is rounded to whole pages: from 4096, a need of 5000 gives 9096 cut
// down to 8192.
void VStream::grow(uint64_t needed) {
    const uint64_t current = static_cast<uint64_t>(buffer.getCapacity());
    uint64_t next = current == 0 ? 16 : current;
    if (next < kGrowStep) {
        do next *= 2;
        while (next < needed && next < kGrowStep);
    }
    if (next < needed) {
        next = (needed + kGrowStep) & ~(kGrowStep - 1);
        // Past the first page the buffer at least doubles, so a large text costs linear time in all.
        if (current >= kGrowStep && next < 2 * current) next = 2 * current;
    }
    if (needed > INT32_MAX) throw DynamicBufferException(DynamicBufferException::kAllocationFailed);
    if (next > INT32_MAX) next = INT32_MAX;
    buffer.resize(static_cast<int32_t>(next), UINT32_MAX);
}

void VStream::makeRoom(size_t count) {
    // Added in 64 bits, so a length near the 32-bit limit cannot wrap round and pass for a small
    // need.
    const uint64_t needed = uint64_t{length} + count + kSpare;
    if (needed <= static_cast<uint64_t>(buffer.getCapacity())) return;
    if (fixed) {
        overflow = true;
        length = 0;
        return;
    }
    grow(needed);
}

void VStream::append(const char* bytes, size_t count) {
    if (count == 0) return;
    makeRoom(count);
    // Fetched only after makeRoom, because an empty growable stream has no buffer before that
    // call.
    char* data = buffer.getData();
    if (!fixed) {
        // Without the cast a byte from 128 up could be a negative char, convert to a huge code and
        // come out as "?".
        for (size_t i = 0; i < count; ++i) data[length + i] = encode(static_cast<unsigned char>(bytes[i]));
        length += static_cast<uint32_t>(count);
        return;
    }
    // One character at a time, each checked, so nothing lands at or past the end of the caller's buffer.
    const uint32_t capacity = static_cast<uint32_t>(buffer.getCapacity());
    // With capacity 16 there is room for 12 characters before the four spare bytes, so a write of
    // 30 restarts after 12 and again after 24, and ends with length 6. A capacity below 5 cannot
    // hold even one character, so each one is skipped.
    for (size_t i = 0; i < count; ++i) {
        if (length + 1 + kSpare > capacity) {
            overflow = true;
            length = 0;
            if (1 + kSpare > capacity) continue;
        }
        data[length++] = encode(static_cast<unsigned char>(bytes[i]));
    }
}

void VStream::appendRepeated(char c, size_t count) {
    char chunk[64];
    std::memset(chunk, c, sizeof chunk);
    while (count > 0) {
        const size_t n = count < sizeof chunk ? count : sizeof chunk;
        // A growable stream reserves the whole remainder in the first round, so later chunks do
        // not grow it again. For a fixed stream append judges each chunk by itself.
        if (!fixed) makeRoom(count);
        append(chunk, n);
        count -= n;
    }
}

void VStream::writeField(const char* bytes, size_t count) {
    const size_t width = format.width > 0 ? static_cast<size_t>(format.width) : 0;
    // Cleared before any output, so the width serves this write alone. Width 6 with "42" gives
    // four fill characters; a text longer than the width is written whole.
    format.width = 0;
    const size_t pad = width > count ? width - count : 0;
    if (pad != 0 && format.alignment != Alignment::Left) appendRepeated(format.fill, pad);
    append(bytes, count);
    if (pad != 0 && format.alignment == Alignment::Left) appendRepeated(format.fill, pad);
}

void VStream::writeString(const char* text) {
    if (text == nullptr) {
        format.width = 0;
        return;
    }
    writeField(text, std::strlen(text));
}

void VStream::write(const char* bytes, size_t count) {
    // Null counts as an empty text and is still padded to the field width, whereas writeString
    // drops the width and writes nothing.
    if (bytes == nullptr) count = 0;
    writeField(bytes, count);
}

void VStream::writeChar(char c) { writeField(&c, 1); }

void VStream::writeChars(char c, int32_t count) {
    if (count <= 0) return;
    // With capacity 100 and length 50, a count of 146 makes exactly 200 and goes on into the
    // overflow handling, while 147 throws. The throw leaves the stream and its pending width
    // untouched.
    if (fixed && uint64_t{length} + static_cast<uint64_t>(count) + kSpare > 2 * static_cast<uint64_t>(getCapacity()))
        throw VStreamException(VStreamException::kWriteTooLarge);
    format.width = 0;
    appendRepeated(c, static_cast<size_t>(count));
}

// Digits are collected lowest first, so zeros added for the minimum count become leading ones, and
// the last loop turns the order round. Grouping 1234567 puts a separator where 6 and 3 digits
// remain: "1,234,567". The longest result is a sign, 7 prefix characters, 64 digits and 21
// separators, 93 in all, which fits text.
void VStream::formatNumber(uint64_t magnitude, bool negative) {
    const bool hex = format.mode == NumberMode::Hexadecimal;
    const unsigned base = hex ? 16 : 10;
    char digits[64];
    size_t n = 0;
    // Runs at least once, so zero still yields the digit "0".
    do {
        digits[n++] = "0123456789abcdef"[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    const size_t minDigits = format.minDigits > 0 ? static_cast<size_t>(format.minDigits) : 0;
    while (n < minDigits && n < sizeof digits) digits[n++] = '0';

    char text[160];
    size_t t = 0;
    if (negative) text[t++] = '-';
    if (hex)
        for (const char* p = format.prefix; *p != '\0'; ++p) text[t++] = *p;
    for (size_t i = n; i > 0; --i) {
        text[t++] = digits[i - 1];
        if (format.grouping && i > 1 && (i - 1) % 3 == 0) text[t++] = format.groupSeparator;
    }
    writeField(text, t);
}

void VStream::writeSigned(int64_t value) {
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude
    // 9223372036854775808 has no signed form.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    formatNumber(magnitude, negative);
}

void VStream::writeUnsigned(uint64_t value) { formatNumber(value, false); }

// Only width, alignment, fill and decimal point apply here; number mode, minimum digits and
// grouping do not. Fifteen significant digits without trailing zeros turn 2.0 into "2".
void VStream::writeDouble(double value) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%.15g", value);
    for (int i = 0; i < n; ++i)
        if (text[i] == '.') text[i] = format.decimalPoint;
    writeField(text, n > 0 ? static_cast<size_t>(n) : 0);
}

const char* VStream::terminate() {
    // Asking for zero characters still needs the four spare bytes, so a stream without a buffer
    // gets one here. The NUL is not counted in length, so the next write replaces it.
    if (buffer.getData() == nullptr) makeRoom(0);
    char* data = buffer.getData();
    if (data != nullptr) data[length] = '\0';
    return data;
}
