// DynamicBuffer resizing and borrowing, and VStream growth, overflow and number formats.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kyx/core/DynamicBuffer.h"
#include "kyx/core/VStream.h"

namespace {

// Runs DynamicBuffer and VStream through tables of cases and compares the state that each action
// leaves behind. Buffer actions go through codeOf, which turns a DynamicBufferException into its
// code and a normal return into 0; an exception of another type passes on to the test framework.
// Stream tests write first and call terminate() before reading the text as a C string. Growable
// and fixed streams follow one rule: the length plus 4 must fit in the capacity. Fixed streams
// write into a patterned block whose tail shows stray writes.
int codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const DynamicBufferException& e) {
        return e.getCode();
    }
    return 0;
}

// Capacity, data pointer and ownership have to agree. A size of 0, a null pointer or a borrowed
// size of 0 leaves no storage at all, so a null pointer given with size 8 reports capacity 0, not
// 8.
TEST(DynamicBufferTest, ConstructionOwnsOrBorrows) {
    char bytes[8] = {};
    struct Case {
        const char* name;
        std::function<DynamicBuffer*()> make;
        int32_t capacity;
        bool hasData;
        bool owned;
    } cases[] = {
        {"EmptyCapacity", [] { return new DynamicBuffer(0); }, 0, false, false},
        {"OwnedCapacity", [] { return new DynamicBuffer(16); }, 16, true, true},
        {"Borrowed", [&] { return new DynamicBuffer(bytes, 8); }, 8, true, false},
        {"BorrowedNoData", [] { return new DynamicBuffer(nullptr, 8); }, 0, false, false},
        {"BorrowedNoCapacity", [&] { return new DynamicBuffer(bytes, 0); }, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The factory returns a raw pointer, so the unique_ptr deletes the buffer at the end of
        // each pass. The borrowed array lives on the stack and must not be freed with it.
        std::unique_ptr<DynamicBuffer> buffer(c.make());
        EXPECT_EQ(buffer->getCapacity(), c.capacity);
        EXPECT_EQ(buffer->getData() != nullptr, c.hasData);
        EXPECT_EQ(buffer->isOwned(), c.owned);
    }
    EXPECT_EQ(DynamicBuffer(bytes, 8).getData(), bytes);
    EXPECT_EQ(codeOf([] { DynamicBuffer(-1); }), DynamicBufferException::kBadSize);
}

// Each case starts from a 16-byte owned buffer holding "0123456789abcdef" (or a borrowed one).
TEST(DynamicBufferTest, ResizeAttachAndRelease) {
    // There is no terminating zero, so the array is read back with an explicit length of 8.
    // Several cases share it, and the check after the loop shows that none of them changed it.
    char borrowed[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    struct Case {
        const char* name;
        bool startBorrowed;
        std::function<void(DynamicBuffer&)> action;
        int code;  // exception code, 0 none
        int32_t capacity;
        bool owned;
        std::string kept;  // leading bytes expected after the action
    } cases[] = {
        {"ShrinkKeepingFour", false, [](DynamicBuffer& b) { b.resize(8, 4); }, 0, 8, true, "0123"},
        {"GrowKeepingAll", false, [](DynamicBuffer& b) { b.resize(64, UINT32_MAX); }, 0, 64, true, "0123456789abcdef"},
        {"ZeroKeepingNothingReleases", false, [](DynamicBuffer& b) { b.resize(0, 0); }, 0, 0, false, ""},
        {"ZeroKeepingBytesRefused", false, [](DynamicBuffer& b) { b.resize(0, 1); }, 2, 16, true, "0123456789abcdef"},
        {"SmallerThanKeptRefused", false, [](DynamicBuffer& b) { b.resize(4, UINT32_MAX); }, 2, 16, true, "0123"},
        {"NegativeRefused", false, [](DynamicBuffer& b) { b.resize(-8, 0); }, 2, 16, true, "0123"},
        {"BorrowedGrowsIntoOwned", true, [](DynamicBuffer& b) { b.resize(32, UINT32_MAX); }, 0, 32, true, "ABCDEFGH"},
        {"AllocateZeroReleases", false, [](DynamicBuffer& b) { b.allocate(0); }, 0, 0, false, ""},
        {"AllocateReplaces", false, [](DynamicBuffer& b) { b.allocate(100); }, 0, 100, true, ""},
        {"AttachBorrows", false, [&](DynamicBuffer& b) { b.attach(borrowed, 8); }, 0, 8, false, "ABCDEFGH"},
        {"AttachNothingReleases", false, [](DynamicBuffer& b) { b.attach(nullptr, 8); }, 0, 0, false, ""},
        {"AttachZeroReleases", false, [&](DynamicBuffer& b) { b.attach(borrowed, 0); }, 0, 0, false, ""},
        {"Release", false, [](DynamicBuffer& b) { b.release(); }, 0, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DynamicBuffer buffer(16);
        if (c.startBorrowed)
            buffer.attach(borrowed, 8);
        else
            std::memcpy(buffer.getData(), "0123456789abcdef", 16);
        // The second argument of resize is the number of bytes to keep, cut to the current
        // capacity. From 16 bytes, resize(64, UINT32_MAX) keeps 16 and succeeds, while resize(4,
        // UINT32_MAX) would have to keep 16 bytes in 4 and is refused with code 2. The refused
        // rows expect an unchanged buffer: still 16 bytes and owned.
        EXPECT_EQ(codeOf([&] { c.action(buffer); }), c.code);
        EXPECT_EQ(buffer.getCapacity(), c.capacity);
        EXPECT_EQ(buffer.isOwned(), c.owned);
        EXPECT_EQ(buffer.getData() != nullptr, c.capacity != 0);
        // An empty string means that the row makes no claim about content, as after allocate(100),
        // where only the size and ownership are compared.
        if (!c.kept.empty()) {
            // A fatal check, because the next line must not build a string from a null pointer.
            ASSERT_NE(buffer.getData(), nullptr);
            EXPECT_EQ(std::string(buffer.getData(), c.kept.size()), c.kept);
        }
    }
    EXPECT_EQ(std::string(borrowed, 8), "ABCDEFGH");
}

// Growth starts once length plus 4 exceeds the capacity: 28 characters need 32 bytes and fit in
// 32, while 29 need 33 and lead to 64. A full buffer of 100 doubles to 200. When doubling is not
// enough, the size follows the need: 20000 characters in 8192 need 20004, and the result is 20480,
// the next multiple of 4096, not 32768.
TEST(VStreamTest, GrowableCapacityAfterWrites) {
    struct Case {
        int32_t initial;
        std::vector<size_t> writes;  // lengths of successive string writes
        int32_t capacity;
    } cases[] = {
        {0, {}, 0},
        {0, {1}, 32},
        {0, {20}, 32},
        {0, {28}, 32},
        {0, {29}, 64},
        {16, {12}, 16},
        {16, {13}, 32},
        {0, std::vector<size_t>(1000, 1), 1024},
        {100, {97}, 200},
        {2048, {4092}, 4096},
        {2048, {4093}, 8192},
        {4096, {4093}, 8192},
        {8192, {8189}, 16384},
        {8192, {20000}, 20480},
        {32768, {32765}, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "initial " << c.initial << ", " << c.writes.size() << " writes, first "
                                          << (c.writes.empty() ? 0 : c.writes[0]));
        VStream stream(c.initial);
        size_t total = 0;
        for (size_t n : c.writes) {
            stream.writeString(std::string(n, 'x').c_str());
            total += n;
        }
        // Read before terminate() is called, so the number reflects the writes alone.
        EXPECT_EQ(stream.getCapacity(), c.capacity);
        EXPECT_EQ(stream.getLength(), total);
        EXPECT_FALSE(stream.isOverflow());
        EXPECT_FALSE(stream.isFixed());
        if (total != 0) {
            EXPECT_EQ(std::string(stream.terminate()), std::string(total, 'x'));
        }
    }
}

TEST(VStreamTest, GrowingKeepsTheTextAndResetKeepsTheBuffer) {
    VStream stream(0);
    std::string expected;
    // The loop produces 13890 characters, 10890 digits and 3000 commas, so a stream that starts
    // without a buffer has to move its text several times. A byte lost in one of those moves would
    // show in the comparison.
    for (int i = 0; i < 3000; ++i) {
        stream.writeUnsigned(static_cast<uint64_t>(i));
        stream.writeChar(',');
        expected += std::to_string(i) + ",";
    }
    EXPECT_EQ(std::string(stream.terminate()), expected);
    const int32_t capacity = stream.getCapacity();
    stream.reset();
    EXPECT_EQ(stream.getLength(), 0u);
    EXPECT_EQ(stream.getCapacity(), capacity);
    // Terminating again after the reset must give an empty string, with nothing of the old text
    // showing through.
    EXPECT_STREQ(stream.terminate(), "");
}

// A fixed stream over the first 64 bytes of a larger block: nothing may land at or past byte 64.
class FixedStreamTest : public testing::Test {
protected:
    static constexpr int32_t kCapacity = 64;
    void SetUp() override { std::memset(block, '#', sizeof block); }
    bool untouchedPastCapacity() const {
        for (size_t i = kCapacity; i < sizeof block; ++i)
            if (block[i] != '#') return false;
        return true;
    }
    // The second half is a guard zone. A stream that ignored its limit while writing 100 or 124
    // characters would still land inside this array, where the changed pattern can be detected.
    char block[kCapacity + 64];
};

// The limit lies between 60 and 61 characters, since 60 + 4 = 64 fits and 61 + 4 = 65 does not.
// Going over it sets the overflow flag and does not raise an exception, even for writeChars with
// 124 characters, because 0 + 124 + 4 = 128 is exactly twice the capacity.
TEST_F(FixedStreamTest, OverflowNeverWritesPastTheBuffer) {
    struct Case {
        const char* name;
        std::function<void(VStream&)> write;
        bool overflow;
    } cases[] = {
        {"HundredCharactersInOneString", [](VStream& s) { s.writeString(std::string(100, 'a').c_str()); }, true},
        {"HundredSingleCharacters",
         [](VStream& s) {
             for (int i = 0; i < 100; ++i) s.writeChar('b');
         },
         true},
        {"RepeatedCharacters", [](VStream& s) { s.writeChars('c', 100); }, true},
        {"RepeatedCharactersUpToTwiceTheCapacity", [](VStream& s) { s.writeChars('c', 124); }, true},
        {"Numbers",
         [](VStream& s) {
             for (int i = 0; i < 10; ++i) s.writeUnsigned(UINT64_MAX);
         },
         true},
        {"SixtyBytesFit", [](VStream& s) { s.writeString(std::string(60, 'd').c_str()); }, false},
        {"SixtyOneBytesDoNot", [](VStream& s) { s.writeString(std::string(61, 'd').c_str()); }, true},
        {"WideField",
         [](VStream& s) {
             s.setFieldWidth(200);
             s.writeUnsigned(1);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp once per test, not once per row, so the pattern is restored by
        // hand. Otherwise a stray write in one row would also fail the rows after it.
        SetUp();
        VStream stream(block, kCapacity);
        EXPECT_TRUE(stream.isFixed());
        c.write(stream);
        EXPECT_EQ(stream.isOverflow(), c.overflow);
        // Holds with and without overflow: the stored length stops at 60 at the latest, which
        // leaves the 4 spare bytes free for terminate().
        EXPECT_LE(stream.getLength() + 4, static_cast<uint32_t>(kCapacity));
        EXPECT_EQ(stream.getCapacity(), kCapacity);
        stream.terminate();
        EXPECT_TRUE(untouchedPastCapacity());
        // The overflow flag stays set until reset() clears it, after which the stream can be used
        // again.
        stream.reset();
        EXPECT_FALSE(stream.isOverflow());
    }
}

TEST_F(FixedStreamTest, RepeatedCharactersFarBeyondTheBufferRaise) {
    VStream stream(block, kCapacity);
    stream.writeString("ab");
    try {
        stream.writeChars('x', 123);  // 2 + 123 + 4 > 128
        // FAIL returns from the test function, so this line is reached only when writeChars did
        // not throw.
        FAIL() << "no exception";
    } catch (const VStreamException& e) {
        EXPECT_EQ(e.getCode(), VStreamException::kWriteTooLarge);
    }
    EXPECT_TRUE(untouchedPastCapacity());
}

// With 3 bytes even an empty text lacks its 4 spare bytes, so both writes are dropped and the
// length stays 0. terminate() must also keep within the 3 bytes, which is why the check starts at
// index 3.
TEST_F(FixedStreamTest, TinyBufferHoldsNothingAndStaysInside) {
    VStream stream(block, 3);
    stream.writeString("abc");
    stream.writeChar('d');
    EXPECT_TRUE(stream.isOverflow());
    EXPECT_EQ(stream.getLength(), 0u);
    stream.terminate();
    for (size_t i = 3; i < sizeof block; ++i) ASSERT_EQ(block[i], '#');
}

// A null pointer makes the stream allocate its own storage, with the given 64 as the starting
// capacity. 100 characters need 104 bytes, so it doubles once to 128.
TEST(VStreamTest, NoCallerBufferBehavesAsGrowable) {
    VStream stream(nullptr, 64);
    EXPECT_FALSE(stream.isFixed());
    stream.writeString(std::string(100, 'z').c_str());
    EXPECT_FALSE(stream.isOverflow());
    EXPECT_EQ(stream.getLength(), 100u);
    EXPECT_EQ(stream.getCapacity(), 128);
}

TEST(VStreamTest, NumberFormats) {
    struct Case {
        const char* name;
        std::function<void(VStream&)> write;
        // A null text stands for the string of all byte values from 1 to 255, which is built below
        // the table.
        const char* text;
    } cases[] = {
        {"Decimal", [](VStream& s) { s.writeUnsigned(4294967295u); }, "4294967295"},
        {"LargestUnsigned", [](VStream& s) { s.writeUnsigned(UINT64_MAX); }, "18446744073709551615"},
        {"SmallestSigned", [](VStream& s) { s.writeSigned(INT64_MIN); }, "-9223372036854775808"},
        {"Zero", [](VStream& s) { s.writeSigned(0); }, "0"},
        {"HexWithPrefix",
         [](VStream& s) {
             s.setNumberMode(VStream::NumberMode::Hexadecimal);
             s.writeUnsigned(255);
         },
         "0xff"},
        {"HexMinimumDigitsNoPrefix",
         [](VStream& s) {
             s.setNumberMode(VStream::NumberMode::Hexadecimal);
             s.setPrefix("");
             s.setMinDigits(4);
             s.writeUnsigned(10);
         },
         "000a"},
        {"WidthAppliesToOneWrite",
         [](VStream& s) {
             // The width is used up by the next write: -42 is padded to five characters, while the
             // bar and the 7 follow without padding.
             s.setFieldWidth(5);
             s.writeSigned(-42);
             s.writeChar('|');
             s.writeSigned(7);
         },
         "  -42|7"},
        {"FillAndLeftAlignment",
         [](VStream& s) {
             s.setFill('*');
             s.setAlignment(VStream::Alignment::Left);
             s.setFieldWidth(4);
             s.writeString("ab");
         },
         "ab**"},
        {"Grouping",
         [](VStream& s) {
             // Grouping and the separator stay in force for later writes, unlike the field width.
             // The sign is not counted as a digit, so -1234 becomes -1.234, and 999 is too short
             // to get a separator.
             s.setGrouping(true);
             s.writeUnsigned(1234567);
             s.writeChar(' ');
             s.setGroupSeparator('.');
             s.writeSigned(-1234);
             s.writeChar(' ');
             s.writeUnsigned(999);
         },
         "1,234,567 -1.234 999"},
        {"ResetFormat",
         [](VStream& s) {
             s.setNumberMode(VStream::NumberMode::Hexadecimal);
             s.setMinDigits(8);
             s.resetFormat();
             s.writeUnsigned(255);
         },
         "255"},
        {"Double",
         [](VStream& s) {
             s.writeDouble(1.5);
             s.writeChar(' ');
             s.setDecimalPoint(',');
             s.writeDouble(-0.25);
         },
         "1.5 -0,25"},
        {"EveryByteUnchanged",
         [](VStream& s) {
             // Starts at 1 because a zero byte would end the C string that terminate() returns.
             // Values above 127 must come back as the same single byte.
             for (int c = 1; c < 256; ++c) s.writeChar(static_cast<char>(c));
         },
         nullptr},
        {"NullString", [](VStream& s) { s.writeString(nullptr); }, ""},
    };
    std::string allBytes;
    for (int c = 1; c < 256; ++c) allBytes += static_cast<char>(c);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VStream stream(0);
        c.write(stream);
        EXPECT_EQ(std::string(stream.terminate()), c.text != nullptr ? std::string(c.text) : allBytes);
    }
    EXPECT_STREQ(VStream::kPrimaryCodec, "iso-8859-1");
    EXPECT_STREQ(VStream::kFallbackCodec, "nop");
}

}  // namespace
