// The provider's binding and fetch over the real storkyx and the simulated controller library behind it,
// on the test's own machine root.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "sim/kyxapi/Store.h"
#include "vds/StorKyxLoader.h"
#include "vds/SystemConfigDocument.h"

namespace {

const char* const kTwoControllers =
    "controller name=KYX0 product=\"Corvex KR\" serial=10\n"
    "channel channelNumber=0 channelType=2 speed=320 initiatorId=7\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 transferSpeed=320 numBlocks=1000 "
    "numUsableBlocks=800 blockSize=512 wwn=0x11 vendor=HALDEN product=HD1 revision=1 vpd=0,0x80 serial=SN1\n"
    "controller name=KYX1 product=P serial=11\n"
    "channel channelNumber=0 channelType=2\n";

class StorKyxEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("STOR_DLL_PATH", VDS_STORKYX_DIR, 1);
        kyxsim::installScenario(kTwoControllers);
    }
    void TearDown() override { ::unsetenv("STOR_DLL_PATH"); }
};

TEST_F(StorKyxEndToEnd, EverySlotIsBoundFromStorkyx) {
    StorKyxLoader loader;
    loader.load();
    ASSERT_NE(loader.getModule(), nullptr);
    for (size_t i = 0; i < kKyxxSlotCount; ++i) {
        const char* name = kyxxSlotName(static_cast<KyxxSlot>(i));
        // Every entry point storkyx exports, and exactly that one.
        EXPECT_EQ(StorKyxLoader::slot(static_cast<KyxxSlot>(i)),
                  reinterpret_cast<void*>(GetProcAddress(loader.getModule(), name)))
            << name;
        EXPECT_NE(StorKyxLoader::slot(static_cast<KyxxSlot>(i)), nullptr) << name;
    }
}

TEST_F(StorKyxEndToEnd, TheConfigurationOfTheSimulatedControllers) {
    StorKyxLoader loader;
    loader.load();
    SystemConfigDocument document;
    ASSERT_TRUE(document.fetch());
    EXPECT_EQ(document.getBufferSize(), SystemConfigDocument::kFirstSize);

    SimpleXmlElementList found;
    SimpleXmlElementList::findAll(found, document.getElements(), "Controller", true);
    ASSERT_EQ(found.getCount(), 2u);
    Addr addr;
    addrFromElement(found.getItem(0), addr);
    EXPECT_EQ(addr, Addr(0));
    addrFromElement(found.getItem(1), addr);
    EXPECT_EQ(addr, Addr(1));
    EXPECT_STREQ(found.getItem(0)->getAttribute("serialNum"), "10");

    SimpleXmlElementList::findAll(found, document.getElements(), "HardDrive", true);
    ASSERT_EQ(found.getCount(), 1u);
    addrFromElement(found.getItem(0), addr);
    EXPECT_EQ(addr, Addr(0, Addr::kUnset, Addr::kUnset, 0, 1));

    // The library object storkyx made for the fetch goes with it; the provider itself never finishes it.
    vds::callKyxx<KyxxSlot::kyxFinish>();
}

}  // namespace
