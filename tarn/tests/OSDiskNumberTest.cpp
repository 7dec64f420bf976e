// The Windows disk number of a Tarn logical drive, looked up over the simulated SetupAPI disk interfaces.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim_disks.h"
#include "tarn/TarnDiscovery.h"
#include "tarn/tests/TarnTestRoot.h"

namespace {

using stor::platform::registerDiskInterface;
using stor::platform::SimDisk;

// One listed disk interface: served as a disk with a SCSI address, served as a device that answers no
// IOCTL, or listed without anybody serving it (it cannot be opened).
struct Disk {
    enum Kind { Answering, Silent, Absent } kind;
    uint32_t number;
    uint8_t port, path, target, lun;
};

struct DiskCase {
    const char* name;
    std::vector<Disk> disks;  // listed in this order
    uint8_t port, path, target;
    const char* expected;
};

class SilentDisk : public stor::platform::DeviceHandler {
public:
    stor::platform::IoctlResult ioctl(uint32_t, std::span<const uint8_t>, std::span<uint8_t>) override {
        return {ERROR_INVALID_FUNCTION, 0};
    }
};

class OSDiskNumber : public tarntest::FreshMachine, public ::testing::WithParamInterface<DiskCase> {
protected:
    void list(const std::vector<Disk>& disks) {
        int n = 0;
        for (const Disk& d : disks) {
            // Interface paths sort in listing order.
            const std::string path = "\\\\?\\scsi#disk&ven_tarn#" + std::to_string(10 + n++) +
                                     "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
            registerDiskInterface(path);
            if (d.kind == Disk::Answering) {
                serve(path, std::make_shared<SimDisk>(d.number, d.port, d.path, d.target, d.lun));
            } else if (d.kind == Disk::Silent) {
                serve(path, std::make_shared<SilentDisk>());
            }
        }
    }
};

TEST_P(OSDiskNumber, FindsTheDiskByPortPathAndTarget) {
    const DiskCase& c = GetParam();
    list(c.disks);
    EXPECT_EQ(getOSDiskNumber(c.port, c.path, c.target), c.expected);
    // A build's lookups come from one walk over the disks, with the same answers.
    OSDiskNumberScope build;
    EXPECT_EQ(getOSDiskNumber(c.port, c.path, c.target), c.expected);
    EXPECT_EQ(getOSDiskNumber(c.port, c.path, c.target), c.expected);
}

TEST_F(OSDiskNumber, AScopeWalksTheDisksOnceAndSeesNoLaterDisk) {
    list({{Disk::Answering, 3, 2, 8, 1, 0}});
    {
        OSDiskNumberScope build;
        EXPECT_EQ(getOSDiskNumber(2, 8, 1), "3");
        {
            OSDiskNumberScope nested;
            const std::string path = "\\\\?\\scsi#disk&ven_tarn#99#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
            registerDiskInterface(path);
            serve(path, std::make_shared<SimDisk>(4, 2, 8, 2, 0));
            EXPECT_EQ(getOSDiskNumber(2, 8, 2), "-1");  // listed after the walk
        }
        EXPECT_EQ(getOSDiskNumber(2, 8, 2), "-1");
    }
    EXPECT_EQ(getOSDiskNumber(2, 8, 2), "4");
}

const Disk kOther{Disk::Answering, 0, 1, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, OSDiskNumber,
    ::testing::Values(
        DiskCase{"NoDisks", {}, 2, 8, 1, "-1"},
        DiskCase{"Match", {kOther, {Disk::Answering, 3, 2, 8, 1, 0}}, 2, 8, 1, "3"},
        DiskCase{"FirstMatchWins", {{Disk::Answering, 4, 2, 8, 1, 0}, {Disk::Answering, 5, 2, 8, 1, 0}}, 2, 8, 1, "4"},
        DiskCase{"LunIsNotCompared", {{Disk::Answering, 12, 2, 8, 1, 7}}, 2, 8, 1, "12"},
        DiskCase{"SamePathAndTargetOnAnotherPort", {{Disk::Answering, 6, 3, 8, 1, 0}}, 2, 8, 1, "-1"},
        DiskCase{"OtherTarget", {{Disk::Answering, 6, 2, 8, 2, 0}}, 2, 8, 1, "-1"},
        DiskCase{"OtherPath", {{Disk::Answering, 6, 2, 0, 1, 0}}, 2, 8, 1, "-1"},
        // A disk that cannot be opened or does not answer is passed by; the search goes on.
        DiskCase{"UnopenableDiskIsPassedBy", {{Disk::Absent, 0, 0, 0, 0, 0}, {Disk::Answering, 7, 2, 8, 1, 0}}, 2, 8,
                 1, "7"},
        DiskCase{"SilentDiskIsPassedBy", {{Disk::Silent, 0, 0, 0, 0, 0}, {Disk::Answering, 9, 2, 8, 1, 0}}, 2, 8, 1,
                 "9"}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

TEST_F(OSDiskNumber, WithoutSetupApiEveryDriveGetsMinusOne) {
    list({{Disk::Answering, 3, 2, 8, 1, 0}});
    setenv("STOR_MISSING_DLLS", "setupapi.dll", 1);
    const std::string answer = getOSDiskNumber(2, 8, 1);
    unsetenv("STOR_MISSING_DLLS");
    EXPECT_EQ(answer, "-1");
    EXPECT_EQ(getOSDiskNumber(2, 8, 1), "3");
}

}  // namespace
