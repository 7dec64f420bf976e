// snmpapi: object-identifier copies and compares, memory, and freeing bindings whose values the list owns
// or does not own. AddressSanitizer reports any leak or bad free.
#include <gtest/gtest.h>

#include <vector>

#include "platform/seam_control.h"
#include "platform/win32.h"

namespace {

// Checks the SNMP utility calls: comparing, copying and appending object identifiers, memory
// blocks, copying and freeing variable bindings, and the uptime counter. The tests turn on
// ownership. An identifier built here borrows the memory of a test vector, which must outlive it,
// and must not reach a freeing or growing call. What the SnmpUtil calls allocate is released
// through them. An empty vector gives a null pointer with length 0.
AsnObjectIdentifier oid(std::vector<UINT>& ids) { return {static_cast<UINT>(ids.size()), ids.empty() ? nullptr : ids.data()}; }

// The comparisons are checked by sign, so any negative or positive result will do.
int sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

TEST(SnmpApi, OidCompares) {
    // One pair serves both comparisons. For {1,3,7} and {1,3,6,9} the full compare decides at 7
    // against 6 and gives 1 although the first is shorter, while n of 2 sees just 1,3 on both
    // sides and gives 0.
    struct Case {
        std::vector<UINT> a, b;
        int cmp;          // SnmpUtilOidCmp
        UINT n;           // SnmpUtilOidNCmp over n sub-identifiers
        int ncmp;
    } cases[] = {
        {{1, 3, 6}, {1, 3, 6}, 0, 3, 0},
        {{1, 3}, {1, 3, 6}, -1, 2, 0},           // a prefix: shorter first, equal over its length
        {{1, 3, 6, 1}, {1, 3, 6}, 1, 3, 0},
        {{1, 3, 7}, {1, 3, 6, 9}, 1, 2, 0},
        {{1, 3, 5}, {1, 3, 6}, -1, 3, -1},
        {{}, {}, 0, 4, 0},
        {{}, {1}, -1, 1, -1},
        {{1, 3}, {1, 3, 6}, -1, 10, -1},         // n beyond both lengths compares the lengths
        {{1, 3, 6}, {1, 3}, 1, 3, 1},            // n beyond the shorter one
        {{2}, {1, 9, 9}, 1, 0, 0},               // n of 0: always equal
        {{0xFFFFFFFFu}, {1}, 1, 1, 1},           // sub-identifiers compare unsigned
    };
    for (auto& c : cases) {
        AsnObjectIdentifier a = oid(c.a), b = oid(c.b);
        EXPECT_EQ(sign(SnmpUtilOidCmp(&a, &b)), c.cmp) << c.a.size() << " vs " << c.b.size();
        // Swapping the operands must turn the sign round, and equal pairs stay 0.
        EXPECT_EQ(sign(SnmpUtilOidCmp(&b, &a)), -c.cmp);
        EXPECT_EQ(sign(SnmpUtilOidNCmp(&a, &b, c.n)), c.ncmp) << "n " << c.n;
    }
}

TEST(SnmpApi, OidCopyAndAppend) {
    struct Case {
        std::vector<UINT> destination, source, result;
    } cases[] = {
        {{}, {1, 3, 6}, {1, 3, 6}},
        {{1, 3}, {}, {1, 3}},
        {{1, 3}, {6, 1, 4}, {1, 3, 6, 1, 4}},
        {{}, {}, {}},
    };
    for (auto& c : cases) {
        AsnObjectIdentifier source = oid(c.source), copy{};
        AsnObjectIdentifier start = oid(c.destination);
        // Append reallocates its destination, so the start value is first copied into memory the
        // API allocated. The borrowed vector memory could not be grown that way.
        ASSERT_EQ(SnmpUtilOidCpy(&copy, &start), SNMPAPI_NOERROR);
        EXPECT_EQ(copy.idLength, c.destination.size());
        // Copying an empty identifier leaves a null pointer and not a zero-length block.
        EXPECT_EQ(copy.ids == nullptr, c.destination.empty());
        ASSERT_EQ(SnmpUtilOidAppend(&copy, &source), SNMPAPI_NOERROR);
        // A fatal check, because the loop below indexes the copy by the expected length.
        ASSERT_EQ(copy.idLength, c.result.size());
        for (size_t i = 0; i < c.result.size(); ++i) EXPECT_EQ(copy.ids[i], c.result[i]);
        SnmpUtilOidFree(&copy);
        EXPECT_TRUE(copy.ids == nullptr);  // pointer members of the 4-packed records are read by value
        EXPECT_EQ(copy.idLength, 0u);
    }
    // Appending an identifier to itself doubles it.
    std::vector<UINT> ids{1, 2};
    AsnObjectIdentifier start = oid(ids), self{};
    ASSERT_EQ(SnmpUtilOidCpy(&self, &start), SNMPAPI_NOERROR);
    // Source and destination are the same object, so the identifiers must still be readable after
    // the array has grown: 1,2 becomes 1,2,1,2.
    ASSERT_EQ(SnmpUtilOidAppend(&self, &self), SNMPAPI_NOERROR);
    ASSERT_EQ(self.idLength, 4u);
    EXPECT_EQ(self.ids[2], 1u);
    EXPECT_EQ(self.ids[3], 2u);
    SnmpUtilOidFree(&self);
}

TEST(SnmpApi, MemoryIsZeroFilledAndReallocationKeepsTheContents) {
    auto* bytes = static_cast<BYTE*>(SnmpUtilMemAlloc(16));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0);
    // Marks the last byte of the old block, so the reallocation must carry over its full length.
    bytes[15] = 0x5A;
    bytes = static_cast<BYTE*>(SnmpUtilMemReAlloc(bytes, 4096));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[15], 0x5A);
    // The added part is zero-filled too. ASSERT stops at the first wrong byte instead of reporting
    // thousands.
    for (int i = 16; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
    SnmpUtilMemFree(bytes);
    // Freeing null does nothing, and reallocating null below acts as a plain allocation.
    SnmpUtilMemFree(nullptr);
    void* fromNothing = SnmpUtilMemReAlloc(nullptr, 8);
    ASSERT_NE(fromNothing, nullptr);
    SnmpUtilMemFree(fromNothing);
}

TEST(SnmpApi, BindingListFreeReleasesOnlyWhatTheValuesOwn) {
    // Static memory, so an attempt to free it would be a bad free.
    static BYTE constantText[] = {'o', 'k'};
    std::vector<UINT> nameIds{1, 3, 6, 1, 4, 1};
    AsnObjectIdentifier name = oid(nameIds);

    // The array comes from SnmpUtilMemAlloc because freeing the list also releases the array
    // itself.
    SnmpVarBindList list{static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(4 * sizeof(SnmpVarBind))), 4};
    ASSERT_TRUE(list.list != nullptr);
    // Each binding gets its own copy of the name, since the list frees the names one by one.
    for (UINT i = 0; i < list.len; ++i) ASSERT_EQ(SnmpUtilOidCpy(&list.list[i].name, &name), SNMPAPI_NOERROR);
    // 0: a dynamic text; 1: a text the list does not own; 2: an identifier; 3: an integer.
    auto* text = static_cast<BYTE*>(SnmpUtilMemAlloc(5));
    std::memcpy(text, "hello", 5);
    list.list[0].value.asnType = ASN_OCTETSTRING;
    // TRUE in the last field hands the text to the list. The FALSE in the next binding keeps the
    // constant text out of its ownership.
    list.list[0].value.asnValue.string = {text, 5, TRUE};
    list.list[1].value.asnType = ASN_OCTETSTRING;
    list.list[1].value.asnValue.string = {constantText, 2, FALSE};
    list.list[2].value.asnType = ASN_OBJECTIDENTIFIER;
    AsnObjectIdentifier object{};
    ASSERT_EQ(SnmpUtilOidCpy(&object, &name), SNMPAPI_NOERROR);
    // The identifier's memory passes to the list with this assignment, so the local must not be
    // freed as well.
    list.list[2].value.asnValue.object = object;
    list.list[3].value.asnType = ASN_INTEGER;
    list.list[3].value.asnValue.number = -7;

    // A copy owns everything it holds, the borrowed text included.
    SnmpVarBindList copy{};
    ASSERT_EQ(SnmpUtilVarBindListCpy(&copy, &list), SNMPAPI_NOERROR);
    ASSERT_EQ(copy.len, 4u);
    EXPECT_TRUE(copy.list[1].value.asnValue.string.dynamic);
    EXPECT_TRUE(copy.list[1].value.asnValue.string.stream != constantText);
    EXPECT_EQ(std::memcmp(copy.list[0].value.asnValue.string.stream, "hello", 5), 0);
    EXPECT_EQ(copy.list[3].value.asnValue.number, -7);
    EXPECT_EQ(SnmpUtilOidCmp(&copy.list[2].value.asnValue.object, &name), 0);

    SnmpUtilVarBindListFree(&list);  // frees the dynamic text, never the constant one
    EXPECT_TRUE(list.list == nullptr);
    EXPECT_EQ(list.len, 0u);
    EXPECT_EQ(constantText[0], 'o');
    // The copy is freed after the original. Had the two shared a block, this would free it a
    // second time.
    SnmpUtilVarBindListFree(&copy);

    SnmpVarBindList empty{nullptr, 0};
    SnmpUtilVarBindListFree(&empty);
}

TEST(SnmpApi, AnyAndOctetsFreeLeaveAnEmptyValue) {
    AsnAny any{};
    any.asnType = ASN_OCTETSTRING;
    any.asnValue.string = {static_cast<BYTE*>(SnmpUtilMemAlloc(3)), 3, TRUE};
    SnmpUtilAsnAnyFree(&any);
    // The type is reset along with the pointer, so the value no longer claims to hold a text and
    // can be freed again without effect.
    EXPECT_EQ(any.asnType, ASN_NULL);
    EXPECT_TRUE(any.asnValue.string.stream == nullptr);
    AsnOctetString octets{static_cast<BYTE*>(SnmpUtilMemAlloc(2)), 2, TRUE};
    SnmpUtilOctetsFree(&octets);
    EXPECT_TRUE(octets.stream == nullptr);
    EXPECT_EQ(octets.length, 0u);
    EXPECT_FALSE(octets.dynamic);
}

TEST(SnmpApi, UptimeCountsHundredthsOfASecond) {
    // With the virtual clock the difference is exact: 12340 milliseconds divided by 10 are 1234
    // hundredths.
    stor::seam::useVirtualClock();
    DWORD before = SnmpSvcGetUptime();
    stor::seam::advanceClock(12340);
    EXPECT_EQ(SnmpSvcGetUptime() - before, 1234u);
    // The clock choice is shared by the process, so it is put back for later tests.
    stor::seam::useRealClock();
}

}  // namespace
