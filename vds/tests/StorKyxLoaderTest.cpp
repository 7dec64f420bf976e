// The loader against the stand-in storkyx: the 62 slots bound in order, a missing name, a missing library,
// unloading, and the kyxx lock around every call.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vds/StorKyxLoader.h"
#include "vds/tests/StandIn.h"

using vdstest::StandInTest;

namespace {

using StorKyxLoaderTest = StandInTest;

// The numbers pin positions in the slot table. Inserting or reordering a name shifts those behind
// it and fails here. count is one past the last slot and has no name.
TEST(KyxxSlotTest, NamesInTableOrder) {
    const struct {
        int slot;
        const char* name;
    } cases[] = {
        {0, "kyxxGetFnAddr"},        {1, "kyxExecute"},           {2, "kyxFinish"},
        {4, "kyxxGetSystemConfig"},  {6, "kyxxCreateLogicalDrive"}, {8, "kyxxSetLogicalDriveName"},
        {9, "kyxxGetEvents"},        {24, "kyxxSyncRescan"},      {52, "kyxxSetLogicalDriveState"},
        {61, "kyxxStartControllerDiagnostic"},
    };
    for (const auto& c : cases) EXPECT_STREQ(kyxxSlotName(static_cast<KyxxSlot>(c.slot)), c.name);
    EXPECT_EQ(kyxxSlotName(KyxxSlot::count), nullptr);
}

// The inner scope destroys the loader before the last checks, so they see the state after
// unloading.
TEST_F(StorKyxLoaderTest, BindsEverySlotAndUnloadsAtTheEnd) {
    {
        StorKyxLoader loader;
        loader.load();
        ASSERT_NE(loader.getModule(), nullptr);
        for (size_t i = 0; i < kKyxxSlotCount; ++i)
            EXPECT_NE(StorKyxLoader::slot(static_cast<KyxxSlot>(i)), nullptr) << kyxxSlotName(static_cast<KyxxSlot>(i));
        // Slots that are merely filled could still hold each other's functions. Comparing two of
        // them with a direct lookup by name shows that slot and name belong together.
        EXPECT_EQ(StorKyxLoader::slot(KyxxSlot::kyxxGetFnAddr),
                  reinterpret_cast<void*>(GetProcAddress(loader.getModule(), "kyxxGetFnAddr")));
        EXPECT_EQ(StorKyxLoader::slot(KyxxSlot::kyxxGetSystemConfig),
                  reinterpret_cast<void*>(GetProcAddress(loader.getModule(), "kyxxGetSystemConfig")));
        EXPECT_EQ(vds::callKyxx<KyxxSlot::kyxxSyncRescan>(Addr(0)).getReturn(), 0);
        EXPECT_EQ(record(), "attach\n");
    }
    EXPECT_EQ(record(), "attach\ndetach\n");
    // slot() is static, so the table outlives the loader. Unloading has to clear it: a call made
    // afterwards then throws instead of jumping into unmapped code.
    EXPECT_EQ(StorKyxLoader::slot(KyxxSlot::kyxxGetFnAddr), nullptr);
    EXPECT_THROW(vds::callKyxx<KyxxSlot::kyxxSyncRescan>(Addr(0)), VdsException);
}

// Binding goes through the slots in order and stops at the first name not found. The exception
// carries that name and the last error, which is the library's own value where it set one and
// ERROR_PROC_NOT_FOUND otherwise.
TEST_F(StorKyxLoaderTest, AMissingNameStopsTheBinding) {
    const struct {
        const char* missing;
        const char* error;  // what the stand-in sets, if anything
        DWORD lastError;
    } cases[] = {
        {"kyxxSetStripeSize", nullptr, ERROR_PROC_NOT_FOUND},
        {"kyxxSetStripeSize", "1234", 1234},
        {"kyxExecute", nullptr, ERROR_PROC_NOT_FOUND},
        {"kyxxStartControllerDiagnostic", "5", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.missing) + (c.error ? " error " : "") + (c.error ? c.error : ""));
        // The fixture ran SetUp once for the whole test, so each row runs it again to drop the
        // record and the variables of the row before. Without this the error 1234 would still be
        // set in the third row.
        SetUp();
        set("STANDIN_MISSING", c.missing);
        if (c.error) set("STANDIN_MISSING_ERROR", c.error);
        {
            StorKyxLoader loader;
            try {
                loader.load();
                FAIL() << "bound";
            } catch (const StorKyxLoaderException& e) {
                EXPECT_EQ(e.getLastError(), c.lastError);
                EXPECT_STREQ(e.getMissingName(), c.missing);
            }
            // Finds the table position of the missing name. Slots below it must be bound and the
            // rest empty: for kyxExecute, slot 1, only slot 0 is bound; for
            // kyxxStartControllerDiagnostic, slot 61, just the last one is empty.
            size_t failed = 0;
            while (failed < kKyxxSlotCount && std::string(kyxxSlotName(static_cast<KyxxSlot>(failed))) != c.missing)
                ++failed;
            for (size_t i = 0; i < kKyxxSlotCount; ++i)
                EXPECT_EQ(StorKyxLoader::slot(static_cast<KyxxSlot>(i)) != nullptr, i < failed)
                    << kyxxSlotName(static_cast<KyxxSlot>(i));
            // storkyx stays loaded until the loader goes.
            EXPECT_NE(loader.getModule(), nullptr);
            EXPECT_EQ(record(), "attach\n");
        }
        // load() threw, but the loader itself was fully constructed, so its destructor still runs,
        // unloads the library and clears the slots that had been bound.
        EXPECT_EQ(record(), "attach\ndetach\n");
        EXPECT_EQ(StorKyxLoader::slot(KyxxSlot::kyxxGetFnAddr), nullptr);
    }
}

TEST_F(StorKyxLoaderTest, WithoutStorkyxTheLoaderSaysSo) {
    const std::string empty = ::testing::TempDir() + "vds-no-storkyx";
    std::filesystem::create_directories(empty);
    set("STOR_DLL_PATH", empty);
    StorKyxLoader loader;
    try {
        loader.load();
        FAIL() << "loaded";
    } catch (const StorKyxLoaderException& e) {
        EXPECT_EQ(e.getLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        // A null name tells this failure apart from a missing function: the library itself was not
        // found, so no name was looked up.
        EXPECT_EQ(e.getMissingName(), nullptr);
    }
    EXPECT_EQ(loader.getModule(), nullptr);
    EXPECT_EQ(StorKyxLoader::slot(KyxxSlot::kyxxGetFnAddr), nullptr);
}

TEST_F(StorKyxLoaderTest, CallsFromSeveralThreadsNeverMeetInsideStorkyx) {
    StorKyxLoader loader;
    loader.load();
    // Threads 0 and 2 rescan while 1 and 3 set a device state, 300 calls each. Using two functions
    // shows that the lock is shared between slots; one lock per function would let these calls
    // overlap.
    auto calls = [](bool rescan) {
        for (int i = 0; i < 300; ++i) {
            const Ret ret = rescan ? vds::callKyxx<KyxxSlot::kyxxSyncRescan>(Addr(0))
                                   : vds::callKyxx<KyxxSlot::kyxxSetDeviceState>(Addr(0, 0x7FFFFFFF, 0x7FFFFFFF, 0, 1),
                                                                                  static_cast<EnumPhysicalDeviceState>(2));
            EXPECT_EQ(ret.getReturn(), 0);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(calls, t % 2 == 0);
    // The threads are joined before the record is read and before the loader leaves scope, since
    // unloading would clear the slots they call through.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(record(), "attach\n");  // and no "overlap"
}

}  // namespace
