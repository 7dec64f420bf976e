// The library facade's default answers, the debug mask it owns and the text release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "storlib/Buffer.h"
#include "storlib/RaidObject.h"
#include "storlib/StorLib.h"

namespace {

// The smallest library: one that only knows its (empty) tree.
class PlainLib : public StorLib {
public:
    // The one override needed to create a PlainLib; every other operation called on it runs
    // StorLib's own default.
    System* getSystem() const override { return nullptr; }
};

TEST(StorLibFacade, EveryOperationAnswersNotSupported) {
    PlainLib lib;
    StorLib& l = lib;
    Addr a(0);
    Buffer blob;
    char* text = nullptr;
    char buffer[4];
    // Starts at 4, the size of buffer. One getControllerLog overload gets its address, the other
    // gets its value as the size of the caller's array.
    uint32_t length = sizeof buffer;
    bool paused = false;
    EnumAlarmState alarm = ALARM_STATE_ENABLED;
    AddrCollection spares;
    // The lambdas capture by reference and run only in the loop below, in list order, so they
    // share text, length, alarm and paused. A lambda keeps each overload and argument list behind
    // one Ret() signature.
    const std::vector<std::function<Ret()>> calls = {
        [&] { return l.getSystemConfig(&text); },
        [&] { return l.getEvents(a, 0, &text); },
        [&] { return l.setAlarmState(a, ALARM_STATE_QUIET); },
        [&] { return l.getAlarmState(a, alarm); },
        [&] { return l.setControllerConfiguration(a, CONFIG_SOURCE_BUFFER, blob); },
        [&] { return l.getControllerConfiguration(a, blob); },
        [&] { return l.getControllerLog(a, LOG_TYPE_DRIVE_ERRORS, &text, &length); },
        [&] { return l.getControllerLog(a, LOG_TYPE_DRIVE_ERRORS, buffer, length); },
        [&] { return l.isControllerPaused(a, paused); },
        [&] { return l.pauseResumeIO(a, 1); },
        [&] { return l.upgradeControllerFirmware(a, "fw.bin", false); },
        [&] { return l.setCopyBack(a, true); },
        [&] { return l.setDataScrubActive(a, true); },
        [&] { return l.createCandidateSpare(a); },
        [&] { return l.setLogicalDriveName(a, "name"); },
        [&] { return l.setLogicalDriveCache(a, LD_CACHE_ON, LD_CACHE_OFF); },
        [&] { return l.setDataScrubRate(a, PRIORITY_LOW); },
        [&] { return l.setStripeSize(a, STRIPE_SIZE_64K); },
        [&] { return l.setPhysicalDriveCache(a, HD_CACHE_WRITE_BACK); },
        [&] { return l.synchronizeLogicalDrive(a, true); },
        [&] { return l.initializeLogicalDrive(a, INIT_METHOD_QUICK, PRIORITY_HIGH); },
        [&] { return l.deleteLogicalDrive(a); },
        [&] { return l.startHardDriveTask(a, HD_TASK_1); },
        [&] { return l.createSnapshot(a, a, false); },
        [&] { return l.startTask(a, HD_TASK_2); },
        [&] { return l.setLogicalDriveState(a, LD_STATE_OFFLINE); },
        [&] { return l.setDeviceState(a, PD_STATE_READY); },
        [&] { return l.createGlobalSpare(a); },
        [&] { return l.initializeHardDrive(a); },
        [&] { return l.createDedicatedSpare(a, spares); },
        [&] { return l.deleteSpare(a); },
        [&] { return l.identifyDevice(a, IDENTIFY_START); },
        [&] { return l.removeSnapshot(a); },
        [&] { return l.downHardDrive(a, true); },
        [&] { return l.syncRescan(a); },
        [&] { return l.asyncRescan(a); },
        [&] { return l.getTasks(a, &text); },
        [&] { return l.setTaskPriority(a, 1, PRIORITY_MEDIUM); },
        [&] { return l.abortTask(a, 1); },
        [&] { return l.testAllSpares(a); },
        [&] { return l.setITNexusLossTime(a, 10); },
        [&] { return l.upgradeDriver("driver.inf"); },
        [&] { return l.upgradeControllerFirmware2(a, "fw.bin"); },
    };
    // EXPECT rather than ASSERT, so one wrong answer does not hide the rest. The printed index
    // counts from 0: call 2 is setAlarmState.
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i]().getReturn(), -1) << "call " << i;
    // Several calls above got &text; still null means none of them handed out text that would have
    // to be released.
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(l.supportsMethod(const_cast<char*>("getSystemConfig")));

    // Starts non-zero so that the 0 below must have been written by the call, which clears the
    // count even though it answers -1.
    uint32_t count = 7;
    EXPECT_EQ(l.getControllerCount(count).getReturn(), -1);
    EXPECT_EQ(count, 0u);
}

TEST(StorLibFacade, DebugMaskIsSetByTheLibraryAndResetByEveryNewOne) {
    // Declared before the libraries, so it is destroyed after them and the mask from before the
    // test is what remains for later tests.
    DebugMaskScope keep(0);
    PlainLib first;
    EXPECT_EQ(getDebugMask(), 0u);
    first.setDebugMask(0x30);
    EXPECT_EQ(getDebugMask(), 0x30u);
    // Built while first is still alive: the mask is shared by the whole process, so first's 0x30
    // is lost too.
    PlainLib second;
    EXPECT_EQ(getDebugMask(), 0u);
}

TEST(StorLibFacade, FreeBufferReleasesHandedOutText) {
    PlainLib lib;
    // Comes from malloc and is given up to freeBuffer, so the test does not free it itself. The
    // text takes 10 of the 16 bytes, terminator included.
    char* text = static_cast<char*>(std::malloc(16));
    std::strcpy(text, "<System/>");
    EXPECT_EQ(lib.freeBuffer(text).getReturn(), 0);
    EXPECT_EQ(lib.freeBuffer(nullptr).getReturn(), 0);
}

TEST(StorLibFacade, DeletingThroughTheInterface) {
    // A library object may be deleted through the interface without leaking its own members.
    struct OwningLib : StorLib {
        // 100 characters are too long for the usual in-place string storage, so the member owns
        // heap memory that its destructor must release.
        std::string held = std::string(100, 'x');
        System* getSystem() const override { return nullptr; }
    };
    StorLib* lib = new OwningLib;
    // The static type is StorLib, so ~OwningLib, and with it held's destructor, runs only through
    // a virtual base destructor. With no EXPECT here, a lost string would show under a leak
    // checker.
    delete lib;
}

}  // namespace
