/*
 * Checks the library's small value types on their own, without a configuration tree: addresses and
 * lists of them, return records, byte buffers, logical drive paths and the trace mask. Most tests
 * run a table of cases through one loop and name the failing case in the message. Two helpers
 * build inputs that need more than a constructor call, namely addresses with a chunk id and paths
 * whose length disagrees with their bytes. Printed output is captured, from a stream or from
 * stderr, and compared as text, so the exact wording and padding count. The trace mask is global
 * state, so it is changed only inside a scope object.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "storlib/Addr.h"
#include "storlib/Buffer.h"
#include "storlib/Debug.h"
#include "storlib/LDPath.h"
#include "storlib/Ret.h"
#include "storlib/tests/TestSupport.h"

namespace {

constexpr uint32_t U = Addr::kUnset;

// The constructor takes five ids and the chunk id is set afterwards. Passing U for the chunk
// leaves it as unset as it was.
Addr makeAddr(uint32_t adapter, uint32_t array, uint32_t ld, uint32_t channel, uint32_t device,
              uint32_t chunk) {
    Addr a(adapter, array, ld, channel, device);
    a.setChunkID(chunk);
    return a;
}

TEST(AddrTest, KindFollowsWhichIdsAreSet) {
    struct Case {
        const char* what;
        Addr addr;
        uint8_t type;
    };
    // An adapter id is required. Beside it may stand an array, a logical drive, a channel, or a
    // channel with a device, but no mixture of these. A chunk id turns a logical drive or a device
    // address into a chunk address, changes nothing on a bare channel, and makes a controller or
    // array address invalid.
    const Case cases[] = {
        {"controller", Addr(0), Addr::kController},
        {"array", makeAddr(0, 1, U, U, U, U), Addr::kArray},
        {"logical drive", Addr(0, U, 3, U, U), Addr::kLogicalDrive},
        {"device", Addr(0, U, U, 2, 5), Addr::kDevice},
        {"channel", Addr(0, U, U, 2, U), Addr::kChannel},
        {"channel with chunk is still a channel", makeAddr(0, U, U, 2, U, 9), Addr::kChannel},
        {"logical drive chunk", makeAddr(0, U, 3, U, U, 1), Addr::kChunk},
        {"device chunk", makeAddr(0, U, U, 2, 5, 1), Addr::kChunk},
        {"no adapter", Addr(), Addr::kInvalid},
        {"everything but the adapter", makeAddr(U, 1, 2, 3, 4, 5), Addr::kInvalid},
        {"array with logical drive", Addr(0, 1, 3, U, U), Addr::kInvalid},
        {"array with channel", Addr(0, 1, U, 2, U), Addr::kInvalid},
        {"logical drive with channel", Addr(0, U, 3, 2, U), Addr::kInvalid},
        {"logical drive with device", Addr(0, U, 3, U, 5), Addr::kInvalid},
        {"device without channel", Addr(0, U, U, U, 5), Addr::kInvalid},
        {"chunk on controller", makeAddr(0, U, U, U, U, 1), Addr::kInvalid},
        {"chunk on array", makeAddr(0, 1, U, U, U, 1), Addr::kInvalid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.addr.getType(), c.type) << c.what;
        EXPECT_EQ(c.addr.isValid(), c.type != Addr::kInvalid) << c.what;
    }
}

TEST(AddrTest, SettingIdsChangesTheKind) {
    Addr a(0, U, 3, U, U);
    EXPECT_EQ(a.getType(), Addr::kLogicalDrive);
    Addr chunk = a;
    // Chunk id 0 counts as set, so it is enough to change the kind.
    chunk.setChunkID(0);
    EXPECT_EQ(chunk.getType(), Addr::kChunk);
    Addr withArray = a;
    // An array id on a logical drive address makes it invalid instead of narrowing it.
    withArray.setArrayID(1);
    EXPECT_EQ(withArray.getType(), Addr::kInvalid);
}

TEST(AddrTest, ConstructionEqualityAndClear) {
    const Addr fresh;
    for (uint32_t id : {fresh.getAdapterID(), fresh.getArrayID(), fresh.getLogicalDriveID(),
                        fresh.getChannelID(), fresh.getDeviceID(), fresh.getChunkID()})
        EXPECT_EQ(id, U);

    // The plain record carries five ids and no chunk, so the chunk id stays unset after the
    // conversion.
    const address rec{1, 2, 3, 4, 5};
    const Addr fromRecord(rec);
    EXPECT_EQ(fromRecord, Addr(1, 2, 3, 4, 5));
    EXPECT_EQ(fromRecord.getChunkID(), U);

    Addr other = fromRecord;
    // The chunk id takes part in equality.
    other.setChunkID(7);
    EXPECT_NE(other, fromRecord);
    // clear returns every id to unset, not to 0; an address of zeros would name real objects.
    other.clear();
    EXPECT_EQ(other, fresh);
    EXPECT_STREQ(fresh.typeName(), "Addr");
    EXPECT_STREQ(fresh.serializedName(), "Addr");
}

TEST(AddrTest, DebugDump) {
    const std::string dashes = "-------------------------------------------------\n";
    // Unset ids are printed as the plain number 2147483647. The chunk id has no line in the dump.
    EXPECT_EQ(captureStream([](FILE* f) { Addr(1, U, 3, U, U).debug(f); }),
              dashes +
                  "Type                =LOGICAL\n"
                  "getAdapterID()      =1\n"
                  "getArrayID()        =2147483647\n"
                  "getLogicalDriveID() =3\n"
                  "getChannelID()      =2147483647\n"
                  "getDeviceID()       =2147483647\n" +
                  dashes);

    struct Case {
        Addr addr;
        const char* typeLine;
    };
    const Case cases[] = {
        {Addr(0), "Type                =ADAPTER\n"},
        {Addr(0, U, U, 1, 2), "Type                =DEVICE\n"},
        {Addr(0, U, U, 1, U), "Type                =CHANNEL\n"},
        {Addr(), "Type                =INVALID\n"},
        {Addr(0, 1, U, U, U), "Type                =???\n"},
        {makeAddr(0, U, 1, U, U, 1), "Type                =???\n"},
    };
    for (const Case& c : cases) {
        const std::string text = captureStream([&](FILE* f) { c.addr.debug(f); });
        // Looks only for the opening rule and the type line; the id lines are covered by the full
        // dump above.
        EXPECT_NE(text.find(dashes + c.typeLine), std::string::npos) << text;
    }
}

TEST(AddrCollectionTest, OrderedCopiesAndComparison) {
    AddrCollection list;
    EXPECT_EQ(list.getAddrCount(), 0u);
    Addr a(1);
    list.addAddr(a);
    list.push_back(Addr(2, U, 4, U, U));
    a.setAdapterID(9);  // the list holds a copy
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.getAddr(0), Addr(1));
    EXPECT_EQ(list.getAddr(1).getLogicalDriveID(), 4u);

    AddrCollection copy = list;
    EXPECT_EQ(copy, list);
    copy.push_back(Addr(3));
    EXPECT_NE(copy, list);

    uint32_t adapters = 0;
    for (const Addr& x : list) adapters += x.getAdapterID();
    // 1 + 2 shows that the later change of a to 9 did not reach the list.
    EXPECT_EQ(adapters, 3u);
}

TEST(RetTest, WordsAndEquality) {
    const Ret failed(-1);
    EXPECT_EQ(failed.getReturn(), -1);
    Ret zero = failed;
    zero.setReturn(0);
    EXPECT_EQ(zero, Ret());  // every other word is 0

    Ret a, b;
    // The log word counts in the comparison like any other, and clear sets it back to 0.
    b.setIOCLogInfo(0x12345678);
    EXPECT_NE(a, b);
    EXPECT_EQ(b.getIOCLogInfo(), 0x12345678u);
    b.clear();
    EXPECT_EQ(a, b);

    // Every setter gets a different value, so two swapped words cannot go unnoticed.
    Ret all;
    all.setAPIReturn(1);
    all.setIOCTLReturn(2);
    all.setRetryNumber(3);
    all.setUnsignedReturn(4);
    all.setSignedReturn(-5);
    all.setIOCStatus(6);
    all.setSCSIState(8);
    all.setSCSIStatus(9);
    all.setSenseDataError(10);
    all.setSenseKey(11);
    all.setSenseCode(12);
    all.setSenseCodeQualifier(13);
    uint32_t words[14];
    // The copy below reads the object as 14 raw words, which works only while Ret is exactly that
    // large.
    static_assert(sizeof(words) == sizeof(Ret));
    std::memcpy(words, &all, sizeof(Ret));
    // The position in this list is the layout that Ret must keep. Words 0 and 7 stay 0 because
    // none of the setters called above writes them.
    const uint32_t expected[14] = {0, 1, 2, 3, 4, static_cast<uint32_t>(-5), 6, 0, 8, 9, 10, 11, 12, 13};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;
}

TEST(RetTest, DebugDump) {
    // Negative codes are dumped as their 32-bit pattern, so -2 reads fffffffe.
    Ret r(-2);
    r.setAPIReturn(0x31);
    r.setRetryNumber(2);
    r.setSignedReturn(-1);
    r.setIOCStatus(0x55);  // not printed
    r.setSenseKey(5);
    r.setSenseCode(0x24);
    EXPECT_EQ(captureStream([&](FILE* f) { r.debug(f); }),
              " -------------------------------------------------------------\n"
              "(DEBUG) Return structure details:\n"
              "   GetReturnCode()=0xfffffffe\n"
              "   GetAPIReturnCode()=0x31\n"
              "   GetIOCTLReturnCode()=0x0\n"
              "   GetRetryNumber()=Ox2\n"
              "   GetUnsignedReturnValue()=0x0\n"
              "   GetSignedReturnValue()=0xffffffff\n"
              "   getSenseDataError()=0x0\n"
              "   getSenseKey()=0x5\n"
              "   getSenseCode()=0x24\n"
              "   getSenseCodeQualifier()=0x0\n"
              " --------------------------------------------------------------\n");
}

TEST(BufferTest, Construction) {
    const uint8_t bytes[3] = {1, 2, 3};
    struct Case {
        const char* what;
        Buffer buffer;
        uint32_t size;
    };
    // A buffer made from bytes needs both a size and a pointer. If either is missing, the result
    // is empty, with size 0 and a null pointer.
    const Case cases[] = {
        {"default", Buffer(), 0},
        {"size 0", Buffer(0u), 0},
        {"size only", Buffer(8u), 8},
        {"size and no bytes", Buffer(8, nullptr), 0},
        {"bytes and size 0", Buffer(0, bytes), 0},
        {"copy of bytes", Buffer(3, bytes), 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.buffer.Size(), c.size) << c.what;
        EXPECT_EQ(c.buffer.Ptr() == nullptr, c.size == 0) << c.what;
    }
    const Buffer copy(3, bytes);
    // The buffer holds its own copy, so the source array may change or go away.
    EXPECT_NE(copy.Ptr(), bytes);
    EXPECT_EQ(copy.getByte(2), 3);
    EXPECT_EQ(copy.getByte(3), 0);  // beyond the size
    const Buffer again(copy);
    EXPECT_EQ(again, copy);
    EXPECT_NE(again.Ptr(), copy.Ptr());
}

TEST(BufferTest, Assignment) {
    const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

    Buffer target(10, ten);
    const Buffer empty;
    // Assigning an empty buffer leaves the target without a block, not with a block of length 0.
    target = empty;
    EXPECT_EQ(target.Size(), 0u);
    EXPECT_EQ(target.Ptr(), nullptr);

    const Buffer source(10, ten);
    Buffer same(10u);
    uint8_t* block = same.Ptr();
    same = source;
    EXPECT_EQ(same.Ptr(), block);  // same size reuses the block
    EXPECT_EQ(same, Buffer(10, ten));

    // Going from 4 to 10 bytes cannot reuse the old block, so the size and the content must both
    // follow the source.
    Buffer smaller(4u);
    smaller = source;
    EXPECT_EQ(smaller, Buffer(10, ten));

    Buffer fromEmpty;
    fromEmpty = source;
    EXPECT_EQ(fromEmpty.getByte(9), 9);

    Buffer self(10, ten);
    const Buffer& alias = self;
    // Assigning a buffer to itself must not lose its bytes.
    self = alias;
    EXPECT_EQ(self, Buffer(10, ten));

    // The first pair differs only in content, the second only in size; either is enough for
    // inequality.
    EXPECT_NE(Buffer(3, ten), Buffer(3, ten + 1));
    EXPECT_NE(Buffer(3, ten), Buffer(4, ten));
}

TEST(BufferTest, AllocAndClear) {
    const uint8_t two[2] = {0xAA, 0xBB};
    Buffer kept(2, two);
    // The second argument decides whether the old bytes survive. With true they stay at the front
    // of the new block, up to the smaller of the two sizes.
    ASSERT_NE(kept.Alloc(4, true), nullptr);
    EXPECT_EQ(kept.Size(), 4u);
    EXPECT_EQ(kept[0], 0xAA);
    EXPECT_EQ(kept[1], 0xBB);

    Buffer shrunk(2, two);
    shrunk.Alloc(1, true);
    EXPECT_EQ(shrunk, Buffer(1, two));

    Buffer dropped(2, two);
    // With false the old 0xAA is gone and the byte reads 0.
    dropped.Alloc(4, false);
    EXPECT_EQ(dropped.Size(), 4u);
    EXPECT_EQ(dropped.getByte(0), 0);

    Buffer emptied(2, two);
    // Allocating 0 bytes returns null and empties the buffer, even when the old bytes were to be
    // kept.
    EXPECT_EQ(emptied.Alloc(0, true), nullptr);
    EXPECT_EQ(emptied.Size(), 0u);

    Buffer cleared(2, two);
    // Clear wipes the content but keeps the size, unlike Alloc(0, true).
    cleared.Clear();
    EXPECT_EQ(cleared, Buffer(2u));
    // Clearing a buffer that has no block must do nothing.
    Buffer().Clear();
}

TEST(BufferTest, PrintGolden) {
    const uint8_t bytes[5] = {'A', 'B', 'C', 'D', 0x45};
    // Each row shows four bytes with the highest address on the left: 41 42 43 44 is printed as
    // 44434241, and the text column is reversed in the same way. The fifth byte starts row 0004,
    // where the missing bytes are dashes in the number and blanks in the text.
    EXPECT_EQ(captureStream([&](FILE* f) { Buffer(5, bytes).Print(f); }),
              "0000: 44434241 : DCBA\n"
              "0004: ------45 :    E\n");
    // An empty buffer still prints one row.
    EXPECT_EQ(captureStream([](FILE* f) { Buffer().Print(f); }), "0000: -------- :     \n");
    // Eight bytes fill two rows exactly, and no empty third row follows.
    const uint8_t eight[8] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
    EXPECT_EQ(captureStream([&](FILE* f) { Buffer(8, eight).Print(f); }),
              "0000: 33323130 : 3210\n"
              "0004: 37363534 : 7654\n");
}

LDPath makePath(std::initializer_list<uint8_t> bytes, uint16_t length, uint16_t reserved = 0) {
    LDPath p;
    // Clears the whole record first, because isSameLDPath also compares the bytes beyond the
    // length.
    std::memset(&p, 0, sizeof p);
    // The length is not taken from the number of bytes, so a test can ask for one that is too
    // large.
    p.length = length;
    p.reserved = reserved;
    size_t i = 0;
    for (uint8_t b : bytes) p.path[i++] = b;
    return p;
}

TEST(LDPathTest, Extend) {
    const LDPath base = makePath({0x01, 0x02}, 2, 0x77);
    const LDPath tail = makePath({0x0A, 0x0B, 0x0C}, 3);
    const LDPath joined = extendLDPath(base, tail);
    // The lengths add up to 2 + 3 = 5, and the reserved value comes from the base.
    EXPECT_TRUE(isSameLDPath(joined, makePath({0x01, 0x02, 0x0A, 0x0B, 0x0C}, 5, 0x77)));

    struct Case {
        const char* what;
        uint16_t baseLength;
        uint16_t tailLength;
        uint16_t expectedLength;
    };
    // A path has room for 48 bytes. 40 + 8 still fits; 40 + 9 does not, and the base then comes
    // back unchanged instead of being cut or partly extended. Two lengths of 0xFFFF must not wrap
    // round to a sum that seems to fit.
    const Case cases[] = {
        {"fills exactly 48", 40, 8, 48},
        {"one past 48 leaves the base", 40, 9, 40},
        {"overlong base", 60, 0, 60},
        {"overlong tail", 0, 200, 0},
        {"both at the top of their range", 0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const Case& c : cases) {
        const LDPath b = makePath({0x11}, c.baseLength);
        const LDPath r = extendLDPath(b, makePath({0x22}, c.tailLength));
        EXPECT_EQ(r.length, c.expectedLength) << c.what;
        // Where the length did not change, the whole record must equal the base, not just its
        // length.
        if (c.expectedLength == c.baseLength) {
            EXPECT_TRUE(isSameLDPath(r, b)) << c.what;
        }
    }
}

TEST(LDPathTest, Format) {
    struct Case {
        const char* what;
        LDPath path;
        uint32_t size;
        const char* expected;
    };
    // Bytes are written in hex without a leading zero, so 0x05 gives 5. A piece that does not fit
    // is skipped and later ones are still tried. With size 5, adding 34 after 12 would use all
    // five bytes including the terminator, and it is left out; the single digit 5 leaves one byte
    // spare and goes in.
    const Case cases[] = {
        {"all fit", makePath({0x12, 0x05, 0xAB}, 3), 16, "125ab"},
        {"second piece would need 5 bytes", makePath({0x12, 0x34}, 2), 4, "12"},
        {"short piece still fits after a skipped one", makePath({0x12, 0x34, 0x5}, 3), 5, "125"},
        {"empty path", makePath({}, 0), 8, ""},
        {"overlong length reads 48 bytes", makePath({0x1}, 500), 200,
         "100000000000000000000000000000000000000000000000"},
    };
    for (const Case& c : cases) {
        char out[256];
        // The filler shows which bytes the function wrote: everything from the end of the text up
        // to the given size must have become 0.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(formatLDPath(c.path, out, c.size), out);
        EXPECT_STREQ(out, c.expected) << c.what;
        for (uint32_t i = static_cast<uint32_t>(std::strlen(c.expected)); i < c.size; ++i)
            EXPECT_EQ(out[i], 0) << c.what << " byte " << i;
        EXPECT_EQ(out[c.size], 'x') << c.what;  // nothing written past the given size
    }
}

TEST(LDPathTest, PrintGoesToTheTraceStream) {
    testing::internal::CaptureStderr();
    printLDPath(makePath({0x12, 0x05, 0x00}, 3));
    printLDPath(makePath({0xFF}, 100));
    const std::string text = testing::internal::GetCapturedStderr();
    // A zero byte is printed as a single 0. The length 100 is cut to 48 bytes, which gives ff and
    // 47 zeros.
    EXPECT_EQ(text, "1250\nff" + std::string(47, '0') + "\n");
}

TEST(LDPathTest, SameComparesAllBytes) {
    EXPECT_TRUE(isSameLDPath(makePath({1, 2}, 2), makePath({1, 2}, 2)));
    EXPECT_FALSE(isSameLDPath(makePath({1, 2, 3}, 2), makePath({1, 2}, 2)));  // beyond the length
    // The reserved field is compared as well, even though it is not part of the path.
    EXPECT_FALSE(isSameLDPath(makePath({1, 2}, 2, 1), makePath({1, 2}, 2)));
}

TEST(DebugTest, ConstructAndDestructTraces) {
    struct Case {
        uint32_t mask;
        const char* expected;
    };
    // Each trace has its own bit, and both can be on together. 0x40 turns on neither of them.
    const Case cases[] = {
        {0, ""},
        {kDebugConstruct, "Constructing Thing\n"},
        {kDebugDestruct, "Destructing Thing\n"},
        {kDebugConstruct | kDebugDestruct, "Constructing Thing\nDestructing Thing\n"},
        {0x40, ""},
    };
    for (const Case& c : cases) {
        DebugMaskScope scope(c.mask);
        testing::internal::CaptureStderr();
        traceConstruct("Thing");
        traceDestruct("Thing");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected) << c.mask;
    }
    // Each scope has put the old mask back, so later tests start without tracing.
    EXPECT_EQ(getDebugMask(), 0u);
}

}  // namespace
