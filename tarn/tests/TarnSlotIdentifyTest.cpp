// Identification of disks by their enclosure slots on simulated controllers: SAF-TE slots with their
// 900-second timer and the slot status the enclosure poll writes, SES-2 slots without a timer, the slot
// change hash, and the controller operations around them (the poll, its throttle, rescan, identify all).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "platform/seam_control.h"
#include "storlib/Channel.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnEnclosures.h"
#include "tarn/TarnHardDrive.h"
#include "tarn/TarnLib.h"
#include "tarn/TarnSlotIdentify.h"
#include "tarn/tests/TarnSimMachine.h"

namespace {

constexpr uint32_t U = Addr::kUnset;
constexpr time_t kStart = 1700000000;

// Parallel SCSI controller on port 2 (adapter 0) with five disks and a SAF-TE backplane (id 15) whose
// slots 0-4 hold disks 0-4 and slot 5 is empty. Disk 1 reports a PFA error, disk 2 is a global spare.
constexpr const char* kSafteController =
    "controller port=2 driver=tarnraid interface=scsi\n"
    "limits raid=0,1 globalspares=2 arrayspares=1 metaslots=5\n"
    "drive channel=0 id=0 blocks=100000\n"
    "drive channel=0 id=1 blocks=100000 pfaerror=1\n"
    "drive channel=0 id=2 blocks=100000 spare=global\n"
    "drive channel=0 id=3 blocks=100000\n"
    "drive channel=0 id=4 blocks=100000\n"
    "drive channel=0 id=5 blocks=100000\n"
    "drive channel=0 id=9 blocks=1 type=3 vendor=VEK product=\"SAFTE BACKPLANE\" revision=0100 serial=ENC2 entry=8\n"
    "safte fans=0,0 supplies=0 slots=6 doorlock=0 speaker=0 temps=35\n"
    "safte-slot slot=0 device=0\n"
    "safte-slot slot=1 device=1\n"
    "safte-slot slot=2 device=2\n"
    "safte-slot slot=3 device=3\n"
    "safte-slot slot=4 device=4\n";

class SlotIdentify : public tarntest::SimulatedControllers {
protected:
    void SetUp() override {
        SimulatedControllers::SetUp();
        stor::seam::useVirtualClock(kStart);
        tarnslots::clearTables();
        TarnAdapter::clearPollTimes();
    }
    void TearDown() override {
        tarnslots::clearTables();
        TarnAdapter::clearPollTimes();
        stor::seam::useRealClock();
        SimulatedControllers::TearDown();
    }

    void start(const char* scenario) {
        load(scenario);
        ASSERT_EQ(lib.getSystemConfig(nullptr).getReturn(), 0);
        machine.clearRequestLog();
    }

    TarnAdapter& adapter() { return *static_cast<TarnAdapter*>(lib.getSystem()->getObject(Addr(0))); }
    TarnHardDrive& disk(int id) {
        return *static_cast<TarnHardDrive*>(lib.getSystem()->getObject(Addr(0, U, U, 0, uint32_t(id))));
    }
    void advance(int seconds) { stor::seam::advanceClock(uint64_t(seconds) * 1000); }

    // The SAF-TE writes (WRITE BUFFER data) sent since the log was cleared, in order.
    std::vector<std::vector<uint8_t>> safteWrites() const {
        std::vector<std::vector<uint8_t>> writes;
        for (const tarnsim::LogEntry& e : requests(0x3B)) writes.push_back(e.dataOut);
        return writes;
    }
    // The three status bytes of slot j in a device slot status block.
    static std::vector<uint8_t> slot(const std::vector<uint8_t>& block, int j) {
        return {block.at(size_t(1 + 3 * j)), block.at(size_t(2 + 3 * j)), block.at(size_t(3 + 3 * j))};
    }
    static std::vector<uint8_t> zero() { return {0, 0, 0}; }

    TarnLib lib;
};

TEST_F(SlotIdentify, KeysNameTheControllerAndThePathInHexPieces) {
    start(kSafteController);
    EXPECT_EQ(tarnslots::identifyKey(disk(5)), "Adapter0,00005");
    auto* enclosure = static_cast<TarnEnclosure*>(lib.getSystem()->getObject(Addr(0, U, U, 0, 9)));
    ASSERT_NE(enclosure, nullptr);
    EXPECT_EQ(tarnslots::enclosureKey(*enclosure), "Adapter0,00009");
}

TEST_F(SlotIdentify, SlotStatusFollowsEachDisksStateAndPfaError) {
    start(kSafteController);
    disk(1).setDriveState(PD_STATE_DEFUNCT);
    disk(3).setDriveState(PD_STATE_REBUILDING);
    disk(4).setDriveState(PD_STATE_ONLINE);
    ASSERT_EQ(tarnslots::refreshSafteSlots(adapter(), nullptr).getReturn(), 0);
    const auto writes = safteWrites();
    ASSERT_EQ(writes.size(), 1u);
    const std::vector<uint8_t>& block = writes[0];
    ASSERT_EQ(block.size(), 3u * 6 + 1);
    EXPECT_EQ(block[0], 0x10);
    const struct {
        int slot;
        std::vector<uint8_t> bytes;
    } expected[] = {
        {0, {0x81, 0, 0}},     // ready
        {1, {0x42, 0, 0}},     // down, with a PFA error
        {2, {0x01, 0x01, 0}},  // hot spare
        {3, {0x05, 0, 0}},     // rebuilding
        {4, {0x01, 0, 0}},     // online
        {5, {0, 0, 0}},        // empty slot
    };
    for (const auto& e : expected) EXPECT_EQ(slot(block, e.slot), e.bytes) << "slot " << e.slot;

    // With a drive given, only its slot is filled.
    machine.clearRequestLog();
    tarnslots::refreshSafteSlots(adapter(), &disk(0));
    const auto one = safteWrites();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(slot(one[0], 0), (std::vector<uint8_t>{0x81, 0, 0}));
    for (int j = 1; j < 6; ++j) EXPECT_EQ(slot(one[0], j), zero());
}

TEST_F(SlotIdentify, ASafteIdentificationRunsUntilThePollAfter900Seconds) {
    start(kSafteController);
    ASSERT_EQ(lib.identifyDevice(Addr(0, U, U, 0, 3), IDENTIFY_START).getReturn(), 0);
    auto writes = safteWrites();
    ASSERT_EQ(writes.size(), 2u);
    // The mark: the disk's slot 0x01, every other slot zero; then the slot operation with identify on.
    EXPECT_EQ(writes[0][0], 0x10);
    EXPECT_EQ(slot(writes[0], 3), (std::vector<uint8_t>{0x01, 0, 0}));
    EXPECT_EQ(slot(writes[0], 0), zero());
    EXPECT_EQ(writes[1][0], 0x12);
    EXPECT_EQ(writes[1][1], 3);
    EXPECT_EQ(writes[1][2], 0x04);
    EXPECT_TRUE(tarnslots::isSafteIdentifyRunning(disk(3)));

    // Up to T + 900 the poll leaves the disk's slot alone and fills the others.
    for (int at : {16, 900}) {
        SCOPED_TRACE(at);
        advance(at - (at == 16 ? 0 : 16));
        machine.clearRequestLog();
        adapter().pollEnclosures();
        writes = safteWrites();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(slot(writes[0], 3), zero());
        EXPECT_EQ(slot(writes[0], 0), (std::vector<uint8_t>{0x81, 0, 0}));
        EXPECT_TRUE(tarnslots::isSafteIdentifyRunning(disk(3)));
    }

    // At T + 916 (the next poll after 900 seconds) identification ends and the slot gets its status back.
    advance(16);
    machine.clearRequestLog();
    adapter().pollEnclosures();
    writes = safteWrites();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0][0], 0x12);
    EXPECT_EQ(writes[0][1], 3);
    EXPECT_EQ(writes[0][2], 0x00);
    EXPECT_EQ(slot(writes.back(), 3), (std::vector<uint8_t>{0x81, 0, 0}));
    EXPECT_FALSE(tarnslots::isSafteIdentifyRunning(disk(3)));
}

TEST_F(SlotIdentify, SwitchingOnAgainRestartsTheTimeAndSwitchingOffEndsIt) {
    start(kSafteController);
    ASSERT_EQ(disk(4).identifyDevice(true).getReturn(), 0);
    advance(800);
    ASSERT_EQ(disk(4).identifyDevice(true).getReturn(), 0);
    advance(200);  // 1000 seconds after the first start, 200 after the second
    EXPECT_FALSE(tarnslots::safteIdentifyIdle(disk(4)));

    machine.clearRequestLog();
    ASSERT_EQ(disk(4).identifyDevice(false).getReturn(), 0);
    EXPECT_FALSE(tarnslots::isSafteIdentifyRunning(disk(4)));
    const auto writes = safteWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0][0], 0x12);
    EXPECT_EQ(writes[0][2], 0x00);
    EXPECT_EQ(slot(writes[1], 4), (std::vector<uint8_t>{0x81, 0, 0}));
}

TEST_F(SlotIdentify, ADiskNoSafteSlotHoldsAnswersMinus9AndStillGetsItsStatusWritten) {
    start(kSafteController);
    Ret r = tarnslots::identifySafteSlot(disk(5), false);
    EXPECT_EQ(r.getReturn(), -9);
    EXPECT_FALSE(tarnslots::isSafteIdentifyRunning(disk(5)));
    auto writes = safteWrites();
    ASSERT_EQ(writes.size(), 1u);  // no slot operation, one status block
    EXPECT_EQ(writes[0][0], 0x10);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(slot(writes[0], j), zero());

    // On: the mark is written, no enclosure identifies the disk, nothing is timed.
    machine.clearRequestLog();
    EXPECT_EQ(disk(5).identifyDevice(true).getReturn(), -9);
    EXPECT_FALSE(tarnslots::isSafteIdentifyRunning(disk(5)));
}

TEST_F(SlotIdentify, ADiskWithoutAnyEnclosureAnswersNoSuchObject) {
    start("controller port=2 driver=tarnraid interface=scsi\ndrive channel=0 id=0 blocks=1000\n");
    EXPECT_EQ(lib.identifyDevice(Addr(0, U, U, 0, 0), IDENTIFY_START).getReturn(), -2);
    EXPECT_TRUE(machine.requestLog().empty());
    // The controller asks every disk and answers 0 whatever they said.
    EXPECT_EQ(lib.identifyDevice(Addr(0), IDENTIFY_START).getReturn(), 0);
}

TEST_F(SlotIdentify, AnSes2SlotIsSelectedAndLitWithoutTouchingSafteOrTheTimer) {
    load("controller port=4 driver=tarnraid interface=sas\nlimits raid=0,1 metaslots=8\n"
         "drive channel=0 id=0 blocks=1000 sas=0x5000ee0002a00001 phy=0\n"
         "drive channel=0 id=1 blocks=1000 sas=0x5000ee0002a00011 phy=1\n"
         "drive channel=0 id=8 blocks=1 type=13 phy=8 vendor=VEK product=\"SES-2 BOX\" revision=0100 entry=8\n"
         "ses2 pages=0,1,2,7,10\n"
         "ses2-sub id=0 vendor=VEK product=\"SES-2 BOX\" revision=0100 logicalid=0x5000EE0002AA0000\n"
         "ses2-type type=14 sub=0 count=1 text=\"Enclosure\"\n"
         "ses2-type type=1 sub=0 count=1 text=\"Slot A\"\n"
         "ses2-type type=23 sub=0 count=1 text=\"Array slot\"\n"
         "ses2-type type=1 sub=0 count=2 text=\"Slot B\"\n"
         "ses2-element group=1 index=0 text=\"A0\"\n"
         "ses2-element group=3 index=0 text=\"B0\"\n"
         "ses2-element group=3 index=1 text=\"B1\" drive=0:1\n"
         "drive channel=0 id=9 blocks=1 type=3 vendor=VEK product=\"SAFTE BACKPLANE\" revision=0100 entry=8\n"
         "safte fans=0 supplies=0 slots=2 doorlock=0 speaker=0 temps=30\n"
         "safte-slot slot=1 device=1\n");
    ASSERT_EQ(lib.getSystemConfig(nullptr).getReturn(), 0);
    machine.clearRequestLog();

    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        machine.clearRequestLog();
        ASSERT_EQ(lib.identifyDevice(Addr(0, U, U, 0, 1), on ? IDENTIFY_START : IDENTIFY_STOP).getReturn(), 0);
        EXPECT_TRUE(requests(0x3B).empty());
        const auto sent = requests(0x1D);
        ASSERT_EQ(sent.size(), 1u);
        // Page: 8-byte header, then per type an overall element and its elements: enclosure (8, 12),
        // slot A (16, 20), array slot (24, 28), slot B (32, 36, 40). Disk 1 sits in the third device
        // slot across the page.
        const std::vector<uint8_t>& page = sent[0].dataOut;
        ASSERT_GE(page.size(), 44u);
        EXPECT_EQ(page[40] & 0x80, 0x80);
        EXPECT_EQ(page[42], on ? 0x02 : 0x00);
        for (size_t at : {12u, 20u, 36u}) EXPECT_EQ(page[at] & 0x80, 0) << at;
        EXPECT_FALSE(tarnslots::isSafteIdentifyRunning(*static_cast<TarnHardDrive*>(
            lib.getSystem()->getObject(Addr(0, U, U, 0, 1)))));
    }
}

TEST_F(SlotIdentify, SlotChangesShowFromTheSecondReadingOn) {
    start(kSafteController);
    EXPECT_FALSE(tarnslots::safteSlotsChanged(adapter()));
    EXPECT_FALSE(tarnslots::safteSlotsChanged(adapter()));
    ASSERT_EQ(machine.control("safte-change port=2 channel=0 id=9 slot=5 device=5"), "ok\n");
    EXPECT_TRUE(tarnslots::safteSlotsChanged(adapter()));
    EXPECT_FALSE(tarnslots::safteSlotsChanged(adapter()));
}

TEST_F(SlotIdentify, ThePollRunsOnceIn15SecondsAndRescansOnASlotChange) {
    start(kSafteController);
    adapter().pollEnclosures();
    EXPECT_EQ(safteWrites().size(), 1u);
    EXPECT_TRUE(requests(0xA2).empty());  // the first reading is no change

    ASSERT_EQ(machine.control("safte-change port=2 channel=0 id=9 slot=5 device=5"), "ok\n");
    machine.clearRequestLog();
    advance(14);
    adapter().pollEnclosures();
    EXPECT_TRUE(machine.requestLog().empty());

    advance(1);
    adapter().pollEnclosures();
    EXPECT_EQ(safteWrites().size(), 1u);
    const auto rescans = requests(0xA2);
    ASSERT_EQ(rescans.size(), 1u);
    EXPECT_EQ(rescans[0].cdb(5), 1);  // asynchronous
}

TEST_F(SlotIdentify, RescanAndTheSpareOperationsOfTheController) {
    start(kSafteController);
    for (bool async : {false, true}) {
        machine.clearRequestLog();
        EXPECT_EQ((async ? lib.asyncRescan(Addr(0)) : lib.syncRescan(Addr(0))).getReturn(), 0);
        const auto rescans = requests(0xA2);
        ASSERT_EQ(rescans.size(), 1u);
        EXPECT_EQ(rescans[0].cdb(5), async ? 1 : 0);
    }
    machine.control("fault kind=reject op=0xa2");
    EXPECT_EQ(lib.syncRescan(Addr(0)).getReturn(), -5);

    // TEST UNIT READY never reaches the controller and always reads ready: no spare is removed.
    machine.clearRequestLog();
    const Ret tested = lib.testAllSpares(Addr(0));
    EXPECT_EQ(tested.getReturn(), 0);
    EXPECT_EQ(tested.getUnsignedReturn(), 0u);
    EXPECT_TRUE(machine.requestLog().empty());

    // No degraded logical drive: nothing to take over.
    EXPECT_EQ(adapter().takeOverSpares().getReturn(), 0);
}

// A mirror (unique id 0x100) of disks 0 and 1 whose disk 1 fails; disk 2 is dedicated to it and disk 3 a
// global spare when the case says so.
TEST_F(SlotIdentify, TheEventFetchPutsADedicatedSpareBeforeAGlobalOneIntoADegradedMirror) {
    const struct {
        const char* name;
        const char* spares;
        int autorebuild;
        int expected;  // target id of the spare that takes the slot, -1 for none
    } cases[] = {
        {"dedicated and global",
         "drive channel=0 id=2 blocks=100000 spare=0x100\ndrive channel=0 id=3 blocks=100000 spare=global\n", 0, 2},
        {"global only", "drive channel=0 id=2 blocks=100000\ndrive channel=0 id=3 blocks=100000 spare=global\n", 0,
         3},
        {"a controller that rebuilds by itself",
         "drive channel=0 id=2 blocks=100000 spare=0x100\ndrive channel=0 id=3 blocks=100000 spare=global\n", 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start((std::string("controller port=2 driver=tarnraid interface=scsi\n"
                           "limits raid=0,1 globalspares=1 arrayspares=1 metaslots=5 autorebuild=") +
               std::to_string(c.autorebuild) +
               "\ndrive channel=0 id=0 blocks=100000\ndrive channel=0 id=1 blocks=100000\n" + c.spares +
               "array number=0 level=1 name=Mirror uniqueid=0x100 members=0:0,0:1\n")
                  .c_str());
        ASSERT_EQ(machine.control("fail port=2 channel=0 id=1"), "ok\n");
        ASSERT_EQ(lib.getSystemConfig(nullptr).getReturn(), 0);
        machine.clearRequestLog();
        char* xml = nullptr;
        EXPECT_EQ(lib.getEvents(Addr(0), 0, &xml).getReturn(), 0);
        const auto change = requests(0xBD);
        if (c.expected < 0) {
            EXPECT_TRUE(change.empty());
        } else {
            ASSERT_EQ(change.size(), 1u);
            ASSERT_GE(change[0].dataOut.size(), 9u);
            EXPECT_EQ(change[0].dataOut[8], c.expected);
        }

        // A second fetch within 15 seconds does not poll again.
        machine.clearRequestLog();
        advance(14);
        EXPECT_EQ(lib.getEvents(Addr(0), 0, &xml).getReturn(), 0);
        EXPECT_TRUE(requests(0xBD).empty());
        lib.freeBuffer(xml);
        TearDown();
        SetUp();
    }
}

TEST_F(SlotIdentify, AControllerWithoutSpareLimitsTakesNoSpares) {
    start("controller port=2 driver=tarnraid interface=scsi\nlimits raid=0,1 globalspares=0 arrayspares=0\n"
          "drive channel=0 id=0 blocks=1000\n");
    const Ret r = adapter().takeOverSpares();
    EXPECT_EQ(r.getReturn(), -2);
    EXPECT_EQ(r.getAPIReturn(), 20);
}

}  // namespace
