// A small in-memory configuration tree for tests of the tree classes and of what walks the tree:
//
// System
//   Controller 0 (reserved 128 sectors at the start, 1024 at the end)
//     AdapterFeatures
//     SCSIChannel 0: HardDrive 0 (1,000,000 sectors), HardDrive 1 (1,000,000), TapeDrive 5
//     SASChannel 1:  HardDrive 3 (2,000,000), OtherDevice 4 (type 8), HardDrive 2 (0x90000000 sectors)
//     BasicArray 0:  BasicLogicalDrive 0 (RAID 1) with chunks on 0:0 and 0:1
//     Config 7:      BasicLogicalDrive 1 (simple volume, no array) with a chunk on 1:3
//     SASPhy 0
// Every member drive also carries a copy of its chunk, as the controller builders hang them.
#pragma once

#include <cstdint>

#include "storlib/Adapter.h"
#include "storlib/Array.h"
#include "storlib/Channel.h"
#include "storlib/LogicalDrive.h"
#include "storlib/PhysicalDevice.h"
#include "storlib/RaidObject.h"

// A controller whose family-filled members a test can set.
class FixtureAdapter : public Adapter {
public:
    FixtureAdapter(int id)
        : Adapter(512, id, CONTROLLER_STATUS_OK, "1.2.3", "fw<&>", nullptr, 3, false, 8, 8, 0, 2, 15, 16, 4) {}
    void setReserved(uint32_t atStart, uint32_t atEnd) {
        reservedInBeginning = atStart;
        reservedInEnd = atEnd;
    }
    void attachFeatures(AdapterFeatures* f) { features = f; }
};

struct TreeFixture {
    System* root = new System;
    FixtureAdapter* controller = new FixtureAdapter(0);
    AdapterFeatures* features = new AdapterFeatures;
    SCSIChannel* scsi = nullptr;
    SASChannel* sas = nullptr;
    HardDrive* disk0 = nullptr;
    HardDrive* disk1 = nullptr;
    HardDrive* disk2 = nullptr;
    HardDrive* disk3 = nullptr;
    TapeDrive* tape = nullptr;
    OtherDevice* changer = nullptr;
    BasicArray* array = nullptr;
    Config* config = nullptr;
    BasicLogicalDrive* mirror = nullptr;
    BasicLogicalDrive* simple = nullptr;
    SASPhy* phy = nullptr;

    TreeFixture() {
        root->addChild(controller);
        controller->setReserved(128, 1024);
        controller->addChild(features);
        controller->attachFeatures(features);

        scsi = new SCSIChannel(controller, 0, 7, SPEED_ULTRA320);
        sas = new SASChannel(controller, 1, SPEED_SAS_3_0G);
        controller->addChild(scsi);
        controller->addChild(sas);

        disk0 = disk(scsi, 0, 1000000, "SER-0");
        disk1 = disk(scsi, 1, 1000000, "SER-1");
        tape = new TapeDrive(controller, scsi, 5, "VND", "TAPE", "SER-T", "T1", "FRU-T");
        scsi->addChild(tape);
        disk3 = disk(sas, 3, 2000000, "SER-3");
        changer = new OtherDevice(controller, sas, 4, PD_TYPE_MEDIA_CHANGER, "VND", "CHGR", "SER-C", "C1", "");
        sas->addChild(changer);
        disk2 = disk(sas, 2, 0x90000000u, "SER-2");

        array = new BasicArray(controller, 0, 2000000, 0);
        controller->addChild(array);
        mirror = new BasicLogicalDrive(controller, array, 0, LD_STATE_OKAY, RAID_LEVEL_1, 976, 976, false,
                                       LD_CACHE_ON, true, false);
        array->addChild(mirror);
        chunk(mirror, disk0, 128, 10000, 0);
        chunk(mirror, disk1, 128, 10000, 0);

        config = new Config(7);
        controller->addChild(config);
        simple = new BasicLogicalDrive(controller, nullptr, 1, LD_STATE_OKAY, RAID_LEVEL_SIMPLE_VOLUME, 900, 0,
                                       false, LD_CACHE_OFF, true, true);
        config->addChild(simple);
        chunk(simple, disk3, 0, 2000000, 0);

        phy = new SASPhy(0, "500605B000000001", 0, 8, 1, "500605B0000000A1", 0, 8, 1, 9, 8, 9, 8, 9, 2, false,
                         0, 0);
        controller->addChild(phy);
    }

    ~TreeFixture() {
        root->deleteAllChildren();
        delete root;
    }

    TreeFixture(const TreeFixture&) = delete;
    TreeFixture& operator=(const TreeFixture&) = delete;

    HardDrive* disk(Channel* channel, int id, uint32_t size, const char* serial) {
        auto* d = new HardDrive(controller, channel, id, size, PD_STATE_ONLINE, "VENDOR", "MODEL", serial, "FW01",
                                false, HD_CACHE_WRITE_THROUGH, true, true, false, "FRU", true);
        channel->addChild(d);
        return d;
    }

    // A chunk under the logical drive and a copy under the member drive.
    void chunk(LogicalDrive* ld, HardDrive* d, uint32_t start, uint32_t count, int group) {
        int channel = d->getChannel()->getChannelID();
        ld->addChild(new Chunk(channel, d->getDeviceID(), start, count, 0, group));
        d->addChild(new Chunk(channel, d->getDeviceID(), start, count, 0, group));
    }
};
