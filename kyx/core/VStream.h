// The text output stream every XML text of the Kyx library is written through.
//
// A growable stream owns its buffer and grows it as needed; a fixed stream writes into a caller's buffer
// and never past it: when a write does not fit, the stream enters its overflow state and starts again at
// the front of the buffer, so after an overflow only the overflow state means anything. Every write keeps
// four bytes free behind the text, so the caller can always terminate it with a NUL at getLength()
// (terminate() does that).
//
// Each character goes through two codecs in turn: "iso-8859-1" writes codes 0 to 255 as one byte,
// "nop" declines everything, and a character both decline is written as "?". Text here is bytes, so every
// byte passes unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include "kyx/core/DynamicBuffer.h"

// Raised by VStream. Code 2: a repeated-character write into a fixed stream asked for more than twice the
// stream's capacity.
class VStreamException : public std::exception {
public:
    static constexpr int kWriteTooLarge = 2;

    explicit VStreamException(int code) : code(code) {}
    int getCode() const { return code; }
    const char* what() const noexcept override { return "text stream write too large for its buffer"; }

private:
    int code;
};

class VStream {
public:
    enum class NumberMode { Decimal, Hexadecimal };
    // With a field width: None and Right fill on the left, Left fills on the right.
    enum class Alignment { None, Left, Right };

    static constexpr const char* kPrimaryCodec = "iso-8859-1";
    static constexpr const char* kFallbackCodec = "nop";

    // A growable stream; capacity 0 allocates nothing until the first write.
    explicit VStream(int32_t initialCapacity = 0);
    // A fixed stream over the caller's buffer; a null buffer or capacity 0 gives a growable stream.
    VStream(char* buffer, int32_t capacity);
    VStream(const VStream&) = delete;
    VStream& operator=(const VStream&) = delete;
    ~VStream();

    // Length 0 and the overflow state cleared; the buffer stays.
    void reset();

    void writeString(const char* text);  // up to its NUL; null writes nothing
    void write(const char* bytes, size_t count);
    void writeChar(char c);
    void writeChars(char c, int32_t count);  // c repeated count times
    void writeSigned(int64_t value);
    void writeUnsigned(uint64_t value);
    void writeDouble(double value);

    uint32_t getLength() const { return length; }
    // The start of the text (null while a growable stream has no buffer yet); not terminated.
    const char* getText() const { return buffer.getData(); }
    bool isOverflow() const { return overflow; }
    bool isFixed() const { return fixed; }
    int32_t getCapacity() const { return buffer.getCapacity(); }
    // Writes a NUL at the length (a growable stream without a buffer gets one) and returns the text.
    const char* terminate();

    // Number format. Defaults: decimal, no minimum digit count, prefix "0x" (written before hexadecimal
    // digits while it is not empty), field width 0 (for the next write only), no alignment, fill " ",
    // no digit grouping, decimal point ".", group separator ",".
    void setNumberMode(NumberMode mode) { format.mode = mode; }
    void setMinDigits(int digits) { format.minDigits = digits; }
    void setPrefix(const char* text);
    void setFieldWidth(int width) { format.width = width; }
    void setAlignment(Alignment alignment) { format.alignment = alignment; }
    void setFill(char fill) { format.fill = fill; }
    void setGrouping(bool on) { format.grouping = on; }
    void setDecimalPoint(char c) { format.decimalPoint = c; }
    void setGroupSeparator(char c) { format.groupSeparator = c; }
    void resetFormat() { format = Format(); }

private:
    struct Format {
        NumberMode mode = NumberMode::Decimal;
        int minDigits = 0;
        char prefix[8] = {'0', 'x', 0};
        int width = 0;
        Alignment alignment = Alignment::None;
        char fill = ' ';
        bool grouping = false;
        char decimalPoint = '.';
        char groupSeparator = ',';
    };

    // Appends bytes through the codecs, filled to the field width, which then returns to 0.
    void writeField(const char* bytes, size_t count);
    void append(const char* bytes, size_t count);
    void appendRepeated(char c, size_t count);
    // Room for count more bytes and the four spare ones: a growable stream grows; a fixed stream that lacks
    // it enters the overflow state and starts again at the front.
    void makeRoom(size_t count);
    void grow(uint64_t needed);
    void formatNumber(uint64_t magnitude, bool negative);

    DynamicBuffer buffer;
    uint32_t length = 0;
    bool fixed = false;
    bool overflow = false;
    Format format;
};
