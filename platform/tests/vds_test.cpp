// The Virtual Disk Service declarations: the published identifiers carry their published values and no
// two identifiers are alike (QueryInterface tells interfaces apart by them alone). Record layouts are
// pinned at compile time in platform/vds.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vds.h"

namespace {

// Checks the disk service identifiers in two ways, as text against expected strings and as raw
// values against each other, and then the spacing of notification records in memory. The text
// check runs through this helper, which needs exactly 39 characters: 38 for the braced GUID and
// one for the terminator. Any other count from StringFromGUID2 gives an empty string, so a failed
// conversion shows up as a mismatch in the caller. The tests share no state and can run in any
// order.
std::u16string text(const GUID& guid) {
    WCHAR buffer[39];
    return StringFromGUID2(guid, buffer, 39) == 39 ? std::u16string(buffer) : std::u16string();
}

TEST(Vds, PublishedIdentifiersCarryTheirValues) {
    struct Case {
        const IID* iid;
        const char16_t* expected;
    } cases[] = {
        {&IID_IVdsProvider, u"{10C5E575-7984-4E81-A56B-431F5F92AE42}"},
        {&IID_IVdsHwProvider, u"{D99BDAAE-B13A-4178-9FDB-E27F16B4603E}"},
        {&IID_IVdsAsync, u"{D5D23B6D-5A55-4492-9889-397A3C2D2DBC}"},
        {&IID_IEnumVdsObject, u"{118610B7-8D94-4030-B5B8-500889788E4E}"},
        {&IID_IVdsAdviseSink, u"{8326CD1D-CF59-4936-B786-5EFC08798E25}"},
        {&IID_IVdsServiceLoader, u"{E0393303-90D4-4A97-AB71-E9B671EE2729}"},
    };
    // Compares by content, so the expected text must have the braces and the upper-case hex digits
    // that StringFromGUID2 writes.
    for (const auto& c : cases) EXPECT_EQ(text(*c.iid), c.expected);
}

TEST(Vds, EveryIdentifierIsDistinct) {
    const GUID* all[] = {&IID_IUnknown,
                         &IID_IClassFactory,
                         &IID_IVdsProvider,
                         &IID_IVdsHwProvider,
                         &IID_IVdsAsync,
                         &IID_IEnumVdsObject,
                         &IID_IVdsAdviseSink,
                         &IID_IVdsServiceLoader,
                         &IID_IVdsHwProviderType,
                         &IID_IVdsProviderPrivate,
                         &IID_IVdsHwProviderPrivate,
                         &IID_IVdsHwProviderPrivateMpio,
                         &IID_IVdsSubSystem,
                         &IID_IVdsSubSystemNaming,
                         &IID_IVdsMaintenance,
                         &IID_IVdsDrive,
                         &IID_IVdsLun,
                         &IID_IVdsLunNaming,
                         &IID_IVdsLunControllerPorts,
                         &IID_IVdsLunMpio,
                         &IID_IVdsLunPlex,
                         &IID_IVdsAdmin,
                         &CLSID_VdsLoader};
    // Starting j just past i compares each pair once and never an entry with itself. A new
    // identifier is covered only once it is added to the list.
    for (size_t i = 0; i < std::size(all); ++i) {
        // An all-zero GUID would pass the pair check if it occurred once, so it is ruled out
        // separately.
        EXPECT_NE(*all[i], GUID{}) << i;
        for (size_t j = i + 1; j < std::size(all); ++j) EXPECT_NE(*all[i], *all[j]) << i << " and " << j;
    }
}

// A notification array as the provider hands it to OnNotify: the stride is the record's full size.
TEST(Vds, NotificationsKeepTheirPlaceInAnArray) {
    VDS_NOTIFICATION batch[2]{};
    batch[1].objectType = VDS_NTT_LUN;
    batch[1].Lun.ulEvent = VDS_NF_LUN_MODIFY;
    const auto* bytes = reinterpret_cast<const BYTE*>(batch);
    DWORD event = 0;
    // Record 1 starts at byte 48 and its ulEvent lies 8 bytes further on, so this reads bytes 56
    // to 59. A different record size or field offset would fetch something else.
    std::memcpy(&event, bytes + sizeof(VDS_NOTIFICATION) + 8, 4);
    EXPECT_EQ(sizeof(VDS_NOTIFICATION), 48u);
    EXPECT_EQ(event, static_cast<DWORD>(VDS_NF_LUN_MODIFY));
    EXPECT_EQ(VDS_MO_BEEP_ALARM, BeepAlarm);
}

}  // namespace
