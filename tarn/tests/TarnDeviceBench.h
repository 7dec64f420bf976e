// An in-process controller for the device and logical-drive tests: it answers the Quorin requests a rescan
// and the device operations send (INQUIRY and its vital product pages, block reads and writes, metadata
// records, the device function page, the port mode pages, SES diagnostic pages), each for the object its
// target path names, and records every request.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storlib/LDPath.h"
#include "tarn/QrnPages.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnChannels.h"
#include "tarn/TarnFactories.h"
#include "tarn/TarnHardDrive.h"
#include "tarn/TarnSystem.h"
#include "tarn/tests/FakeController.h"

namespace tarndev {

using Bytes = std::vector<uint8_t>;

std::string keyOf(const LDPath& path);

// What one addressed object answers; an empty answer means the request fails.
struct Target {
    Bytes inquiry;                          // standard INQUIRY data
    std::map<uint8_t, Bytes> vpd;           // vital product pages (page 0 is derived from the others)
    Bytes block0;                           // READ(10) of block 0
    Bytes metadata;                         // array metadata record (from a drive or from an array)
    Bytes functionPage;                     // device function page of a logical drive
    std::map<uint8_t, Bytes> diagnostics;   // RECEIVE DIAGNOSTIC RESULTS pages
    std::map<uint16_t, Bytes> modePages;    // MODE SENSE(6) answers, keyed cdb[2] | cdb[3] << 8
    std::map<uint8_t, uint16_t> rejects;    // opcode -> controller status to answer with
};

// One request as the controller saw it.
struct Sent {
    uint8_t opcode = 0;
    std::string target;
    Bytes cdb;
    Bytes data;  // the data area as sent (its declared length)
};

class DeviceBench : public tarntest::ControllerTest {
protected:
    void SetUp() override;

    Target& target(const LDPath& path) { return targets[keyOf(path)]; }
    // Requests with this opcode, in order.
    std::vector<Sent> sentWith(uint8_t opcode) const;

    std::map<std::string, Target> targets;
    std::vector<Sent> log;
};

// A device-definition record in the short layout (parallel SCSI and SATA controllers).
struct ShortRecord {
    uint16_t target = 0;
    uint16_t lun = 0;
    uint32_t blocks = 1000000;
    uint16_t type = 0;
    uint8_t attributes = 0;
    uint32_t requested = 1600;  // tenths of MHz
    uint32_t negotiated = 800;
    uint8_t width = 16;
    uint8_t flags = 0;

    QrnDeviceDef def() const {
        uint8_t r[24] = {};
        tarntest::setLe16(r + 0, target);
        tarntest::setLe16(r + 2, lun);
        tarntest::setLe32(r + 4, blocks);
        tarntest::setLe16(r + 8, type);
        r[10] = attributes;
        tarntest::setLe32(r + 12, requested);
        tarntest::setLe32(r + 16, negotiated);
        r[21] = width;
        r[22] = flags;
        return QrnDeviceDef(r, false);
    }
};

// A record in the long layout (SAS and SATA-behind-SAS controllers).
struct LongRecord {
    uint8_t channel = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    uint8_t type = 0;
    uint8_t attributes = 0;
    uint8_t requested = 1;  // rate codes
    uint8_t negotiated = 1;
    uint8_t flags = 0;
    uint8_t phy = 0;
    uint32_t blocks = 2000000;
    uint32_t sas0 = 0x11223344;
    uint32_t sas1 = 0x55667788;

    QrnDeviceDef def() const {
        uint8_t r[32] = {};
        r[0] = channel;
        r[1] = target;
        r[2] = lun;
        r[3] = type;
        r[4] = attributes;
        r[6] = requested;
        r[7] = negotiated;
        r[8] = flags;
        r[9] = phy;
        tarntest::setLe32(r + 16, blocks);
        tarntest::setLe32(r + 24, sas0);
        tarntest::setLe32(r + 28, sas1);
        return QrnDeviceDef(r, true);
    }
};

// Deletes a node with the subtree below it.
struct SubtreeDeleter {
    void operator()(RaidObject* node) const {
        if (node == nullptr) return;
        node->deleteAllChildren();
        delete node;
    }
};
template <class T>
using Owned = std::unique_ptr<T, SubtreeDeleter>;

inline const LDPath kControllerPath = tarntest::makePath({0});

// The controller node of the bench. Logical-drive ids are kept per PCI location for the whole process, so
// the bench sits at a location of its own and never shares ids with other tests' controllers.
class BenchAdapter : public TarnAdapter {
public:
    using TarnAdapter::TarnAdapter;
    void placeAt(uint32_t bus, uint32_t device, uint32_t function) {
        pciBus = bus;
        pciDevice = device;
        pciFunction = function;
    }
};

// A Tarn controller node (adapter 0, controller path [0]) over the bench, with channels on demand.
class FactoryBench : public DeviceBench {
protected:
    void SetUp() override {
        DeviceBench::SetUp();
        features = new TarnAdapterFeatures();
        auto* node = new BenchAdapter(512, 0, CONTROLLER_STATUS_OK, "", "", "", 0x7FFFFFFF, 8, 8, 0, 1, 15, 16, 4, 16,
                                      10, 11, 2, 0xC0DE, kControllerPath, features, 0, 0);
        node->placeAt(0xBE, 0x1D, 7);
        adapter.reset(node);
        adapter->addChild(features);
    }
    void TearDown() override {
        adapter->deleteAllChildren();
        adapter.reset();
        DeviceBench::TearDown();
    }

    Channel* scsiChannel() {
        auto* c = new TarnSCSIChannel(adapter.get(), 0, 7, SPEED_ULTRA320);
        adapter->addChild(c);
        return c;
    }
    Channel* sasChannel(int number) {
        auto* c = new TarnSASChannel(adapter.get(), number, SPEED_SAS_3_0G);
        adapter->addChild(c);
        return c;
    }
    Channel* sataOnSasChannel(int number) {
        auto* c = new TarnSataOnSASChannel(adapter.get(), number, SPEED_SATA_3_0G, 4);
        adapter->addChild(c);
        return c;
    }

    Owned<TarnHardDrive> build(Channel* channel, int id, LDPath path, EnumPhysicalDeviceState state = PD_STATE_READY,
                               int lun = 0) {
        return Owned<TarnHardDrive>(
            static_cast<TarnHardDrive*>(buildTarnHardDrive(*adapter, channel, id, lun, path, state)));
    }
    size_t vpdRequests() const {
        size_t n = 0;
        for (const Sent& s : sentWith(0x12)) n += (s.cdb[1] & 1) != 0;
        return n;
    }

    TarnAdapterFeatures* features = nullptr;
    std::unique_ptr<TarnAdapter> adapter;
};

// A standard INQUIRY answer of `length` bytes with the identity fields filled (blank padded).
Bytes inquiryData(const std::string& vendor, const std::string& product, const std::string& revision,
                  size_t length = 36, uint8_t deviceType = 0);
// Writes text at offset (cut to width, blank padded).
void putText(Bytes& bytes, size_t offset, const std::string& text, size_t width);

}  // namespace tarndev
