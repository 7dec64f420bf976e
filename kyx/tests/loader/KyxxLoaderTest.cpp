// storkyx bound the way the VDS provider binds it: loaded by file name through the platform's loader, the
// name lookup through GetProcAddress, every other entry point through the name lookup; then the functions
// the provider calls, against simulated controllers. This program does not link storkyx.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "kyx/kyxx.h"
#include "platform/win32.h"
#include "sim/kyxapi/Store.h"

namespace {

// Checks a library that is reached purely through addresses found at run time. The fixture
// installs the simulated controller, loads the module, takes one address from it and binds the
// rest by name; teardown finishes the library before unloading it. One test compares the name
// lookup with the module's exports. The other reads a configuration, which creates the object the
// operations work on, then tries each operation on a missing node and on a real one. In this
// scenario drives 3 and 4 carry the mirror, while drives 1 and 2 hold no partition.
const char* const kController =
    "controller name=KYX0 product=\"Corvex KR\" serial=10\n"
    "channel channelNumber=0 channelType=2 speed=320 initiatorId=7\n"
    "device channel=0 target=1 lun=0 peripheralType=0 usage=1 transferSpeed=320 numBlocks=1000000 "
    "numUsableBlocks=900000 blockSize=512 wwn=0x11 vendor=HALDEN product=HD1 revision=1 vpd=0,0x80 serial=SN1\n"
    "device channel=0 target=2 lun=0 peripheralType=0 usage=1 transferSpeed=320 numBlocks=1000000 "
    "numUsableBlocks=900000 blockSize=512 wwn=0x12 vendor=HALDEN product=HD1 revision=1 vpd=0,0x80 serial=SN2\n"
    "device channel=0 target=3 lun=0 peripheralType=0 usage=1 transferSpeed=320 numBlocks=1000000 "
    "numUsableBlocks=900000 blockSize=512 wwn=0x13 vendor=HALDEN product=HD1 revision=1 vpd=0\n"
    "device channel=0 target=4 lun=0 peripheralType=0 usage=1 transferSpeed=320 numBlocks=1000000 "
    "numUsableBlocks=900000 blockSize=512 wwn=0x14 vendor=HALDEN product=HD1 revision=1 vpd=0\n"
    "container number=0 uid=0xC0DE0000 type=1 diskLevel=1 size=104857600 name=Mirror\n"
    "partition channel=0 target=3 lun=0 start=65536 length=104857600\n"
    "partition channel=0 target=4 lun=0 start=65536 length=104857600\n";

class KyxxLoader : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("STOR_DLL_PATH", STORKYX_DIR, 1);
        kyxsim::installScenario(kController);
        module = LoadLibraryW(STOR_WIDE("storkyx.dll"));
        ASSERT_NE(module, nullptr) << GetLastError();
        // decltype takes the type from the header without using the symbol, so nothing has to be
        // linked. The step through void* turns the generic address into that exact type.
        getFnAddr = reinterpret_cast<decltype(&kyxxGetFnAddr)>(
            reinterpret_cast<void*>(GetProcAddress(module, "kyxxGetFnAddr")));
        ASSERT_NE(getFnAddr, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (module != nullptr) {
            // The address lies inside the module, so it has to be called before FreeLibrary.
            if (auto finish = bind<decltype(&kyxFinish)>("kyxFinish")) finish();
            FreeLibrary(module);
        }
        ::unsetenv("STOR_DLL_PATH");
    }

    // An unknown name comes back as null, so a caller can test the result before calling it.
    template <class F>
    F bind(const char* name) {
        return reinterpret_cast<F>(getFnAddr(name));
    }

    HMODULE module = nullptr;
    decltype(&kyxxGetFnAddr) getFnAddr = nullptr;
};

TEST_F(KyxxLoader, EveryNameIsAnsweredWithTheExportedEntryPoint) {
    std::vector<std::string> names;
// Each entry of the list becomes its name as text, so a function added there is checked without
// touching the loop; the expected count of 61 has to follow.
#define KYXX_NAME(name) names.push_back(#name);
    KYXX_ENTRY_POINTS(KYXX_NAME)
#undef KYXX_NAME
    ASSERT_EQ(names.size(), 61u);
    for (const std::string& name : names) {
        void* bound = getFnAddr(name.c_str());
        EXPECT_NE(bound, nullptr) << name;
        // Being non-null is not enough: a lookup that paired a name with another function's
        // address would pass the first check and fail here.
        EXPECT_EQ(bound, reinterpret_cast<void*>(GetProcAddress(module, name.c_str()))) << name;
    }
    // The lookup distinguishes case, does not know its own name, which is why the fixture gets it
    // from GetProcAddress, and answers null for null.
    EXPECT_EQ(getFnAddr("KyxxGetSystemConfig"), nullptr);
    EXPECT_EQ(getFnAddr("kyxxGetFnAddr"), nullptr);
    EXPECT_EQ(getFnAddr(nullptr), nullptr);
}

// The functions the provider calls, each through its bound address. Every call reaches the library object
// (never -11); an address with no node behind it is -12, the controller, drives and logical drive of the
// configuration are found (deletion last). What each operation then does is tested with the operation.
TEST_F(KyxxLoader, TheProvidersFunctionsAgainstSimulatedControllers) {
    // Bound first because this call creates the library object; before it the operations below
    // would answer -11.
    auto getSystemConfig = bind<decltype(&kyxxGetSystemConfig)>("kyxxGetSystemConfig");
    ASSERT_NE(getSystemConfig, nullptr);
    std::vector<char> buffer(64 * 1024, '\0');
    ASSERT_EQ(getSystemConfig(buffer.data(), KyxxULong(buffer.size())).getReturn(), 0);
    const std::string config(buffer.data());
    EXPECT_NE(config.find("<Controller "), std::string::npos) << config;
    EXPECT_NE(config.find("<HardDrive "), std::string::npos) << config;
    EXPECT_NE(config.find("<LogicalDrive "), std::string::npos) << config;

    // The third argument is the logical drive, the fourth the channel and the fifth the device;
    // adapter 0 alone addresses the controller.
    const Addr controller(0);
    const Addr drive(0, Addr::kUnset, Addr::kUnset, 0, 1);
    const Addr logicalDrive(0, Addr::kUnset, 0, Addr::kUnset, Addr::kUnset);
    const Addr missing(9);
    // A mirror on drive 1 and on drive 3 behind the logical drive's space, so drive 2 stays free for the
    // global spare below.
    LogicalDriveSpec spec(EnumRaidLevel(1), EnumStripeSize(5), "data");
    spec.addChunk(ChunkSpec(0, 1, 0, 100000, 0, EnumChunkType(0)));
    // The mirror on drive 3 ends at (65536 + 104857600) / 512 = block 204928, so a chunk from
    // 300000 to 400000 clears it and stays below the 900000 usable blocks.
    spec.addChunk(ChunkSpec(0, 3, 300000, 100000, 0, EnumChunkType(0)));

    struct Call {
        const char* function;
        std::function<Ret(const Addr&)> call;
        // The node of the configuration it is tried on.
        const Addr* target;
    };
    auto as = [this](const char* name) { return getFnAddr(name); };
    // Order counts: the spare request on drive 1 comes before the delete, and the logical drive's
    // other operations precede its deletion. kyxxSyncRescan has to stay first, since calls[0] is
    // used again after kyxFinish.
    const std::vector<Call> calls = {
        {"kyxxSyncRescan",
         [&](const Addr& a) { return reinterpret_cast<decltype(&kyxxSyncRescan)>(as("kyxxSyncRescan"))(a); },
         &controller},
        {"kyxxCreateLogicalDrive",
         [&](const Addr& a) {
             return reinterpret_cast<decltype(&kyxxCreateLogicalDrive)>(as("kyxxCreateLogicalDrive"))(a, spec);
         },
         &controller},
        {"kyxxSetAlarmState",
         [&](const Addr& a) {
             return reinterpret_cast<decltype(&kyxxSetAlarmState)>(as("kyxxSetAlarmState"))(a, EnumAlarmState(1));
         },
         &controller},
        {"kyxxCreateGlobalSpare",
         [&](const Addr& a) {
             return reinterpret_cast<decltype(&kyxxCreateGlobalSpare)>(as("kyxxCreateGlobalSpare"))(a);
         },
         &drive},
        {"kyxxDeleteSpare",
         [&](const Addr& a) { return reinterpret_cast<decltype(&kyxxDeleteSpare)>(as("kyxxDeleteSpare"))(a); },
         &drive},
        {"kyxxSetDeviceState",
         [&](const Addr& a) {
             return reinterpret_cast<decltype(&kyxxSetDeviceState)>(as("kyxxSetDeviceState"))(
                 a, EnumPhysicalDeviceState(2));
         },
         &drive},
        {"kyxxIdentifyDevice",
         [&](const Addr& a) {
             return reinterpret_cast<decltype(&kyxxIdentifyDevice)>(as("kyxxIdentifyDevice"))(a,
                                                                                              EnumIdentifyOption(1));
         },
         &drive},
        {"kyxxModifyLogicalDrive",
         [&](const Addr& a) {
             return reinterpret_cast<decltype(&kyxxModifyLogicalDrive)>(as("kyxxModifyLogicalDrive"))(a, spec);
         },
         &logicalDrive},
        {"kyxxSetLogicalDriveCache",
         [&](const Addr& a) {
             return reinterpret_cast<decltype(&kyxxSetLogicalDriveCache)>(as("kyxxSetLogicalDriveCache"))(
                 a, EnumLogicalDriveCacheMode(1), EnumLogicalDriveCacheMode(1));
         },
         &logicalDrive},
        {"kyxxSetLogicalDriveState",
         [&](const Addr& a) {
             return reinterpret_cast<decltype(&kyxxSetLogicalDriveState)>(as("kyxxSetLogicalDriveState"))(
                 a, EnumLogicalDeviceState(1));
         },
         &logicalDrive},
        {"kyxxSetLogicalDriveName",
         [&](const Addr& a) {
             return reinterpret_cast<decltype(&kyxxSetLogicalDriveName)>(as("kyxxSetLogicalDriveName"))(a, "data");
         },
         &logicalDrive},
        {"kyxxDeleteLogicalDrive",
         [&](const Addr& a) {
             return reinterpret_cast<decltype(&kyxxDeleteLogicalDrive)>(as("kyxxDeleteLogicalDrive"))(a);
         },
         &logicalDrive},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(c.call(missing).getReturn(), -12);
        // Other codes pass, so an operation may be refused here; the point is that the call found
        // both the library object and its node.
        const int answered = c.call(*c.target).getReturn();
        EXPECT_NE(answered, -11);
        EXPECT_NE(answered, -12);
    }

    // An operation's effect in the next configuration: the second drive made a global spare.
    const Addr second(0, Addr::kUnset, Addr::kUnset, 0, 2);
    auto spareTypeOfSecondDrive = [&] {
        EXPECT_EQ(getSystemConfig(buffer.data(), KyxxULong(buffer.size())).getReturn(), 0);
        // One element a line: the drive's line, then its spareType attribute.
        const std::string text(buffer.data());
        for (size_t at = text.find("<HardDrive "); at != std::string::npos; at = text.find("<HardDrive ", at + 1)) {
            const std::string line = text.substr(at, text.find('\n', at) - at);
            const size_t type = line.find(" spareType=\"");
            if (line.find(" deviceID=\"2\"") == std::string::npos || type == std::string::npos) continue;
            // The searched key, with its leading space and opening quote, is 12 characters long,
            // so type + 12 is the first character of the value; spareType="0" yields 0.
            return line.substr(type + 12, line.find('"', type + 12) - type - 12);
        }
        // Spelled as std::string so both returns have the type the lambda deduces; the text equals
        // neither expected value.
        return std::string("no drive 2");
    };
    // The value before the change, without which the 1 below would prove nothing.
    EXPECT_EQ(spareTypeOfSecondDrive(), "0");
    EXPECT_EQ(reinterpret_cast<decltype(&kyxxCreateGlobalSpare)>(as("kyxxCreateGlobalSpare"))(second).getReturn(), 0);
    EXPECT_EQ(spareTypeOfSecondDrive(), "1");

    // After kyxFinish through its bound address: -11 until a creating call.
    bind<decltype(&kyxFinish)>("kyxFinish")();
    // The same rescan found its controller in the loop above, so -11 now comes from the finished
    // library, not from the address.
    EXPECT_EQ(calls[0].call(controller).getReturn(), -11);
    // Reading the configuration creates the object again, and the drive it lists shows that the
    // nodes were rebuilt.
    ASSERT_EQ(getSystemConfig(buffer.data(), KyxxULong(buffer.size())).getReturn(), 0);
    EXPECT_NE(std::string(buffer.data()).find("<HardDrive "), std::string::npos);
}

}  // namespace
