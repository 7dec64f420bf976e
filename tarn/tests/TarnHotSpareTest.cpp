// Hot spares of a simulated SAS controller: making and removing global spares, assigning and removing
// dedicated spares (the records on the spare and on every member), the checks made before any command,
// and a spare taking over the failed member of a degraded mirror.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/seam_control.h"
#include "storlib/Addr.h"
#include "tarn/QrnCommands.h"
#include "tarn/TarnLib.h"
#include "tarn/tests/TarnSparesAndLogicalDriveOpsBench.h"

namespace {

using tarntest::le16;
using tarntest::le32;

// A mirror (array 0: 0:0 and 0:1), free drives 0:2 (large), 0:3 (small), 0:5, and a global spare 0:4.
constexpr const char* kScenario = R"(
controller port=2 driver=tarnraid interface=sas
limits raid=0,1,10 logical=8 globalspares=2 arrayspares=2 raid0=2:8 raid1=2:2 raid10=4:8 metaslots=8
drive channel=0 id=0 blocks=600000
drive channel=0 id=1 blocks=600000
drive channel=0 id=2 blocks=800000
drive channel=0 id=3 blocks=300000
drive channel=0 id=4 blocks=800000 spare=global
drive channel=0 id=5 blocks=800000
array number=0 level=1 name=Mirror uniqueid=0x11 members=0:0,0:1
)";

// The state of one simulated drive: whether it takes host I/O, and whether the controller uses it as a spare.
struct SimDriveState {
    bool blocked = false;
    bool spare = false;
};

// With 8 member entries of 20 bytes the record is 128 + 160 = 288 bytes. The 8 matches metaslots=8
// in the scenarios, so a scenario with another slot count needs another size here.
constexpr size_t kRecordSize = 128 + 20 * 8;
// Offset of member entry 0. Entries follow at 20-byte steps, so entry 1 starts at 112 and entry 2
// at 132. Within an entry the tests read the block count at +4, the start at +8, the last block at
// +12 and the device at +18.
constexpr size_t kMember = 92;

// Fixture for the tests on the Mirror scenario. Tests look at three views that can differ: the
// library's tree (drive, mirror), the records stored on the simulated drives (record), and the
// controller's own idea of a drive (simDrive). The tree follows the controller when rebuild() is
// called, so a test that checks what was really stored rebuilds first.
class HotSpares : public tarntest::BuiltController {
protected:
    void SetUp() override {
        BuiltController::SetUp();
        // The clock is fixed before anything is built because an assignment stamps the time into
        // the array's records; a test expects exactly 1700000000 at offset 40.
        stor::seam::useVirtualClock(1700000000);
        build(kScenario, 2);
    }
    void TearDown() override {
        // The clock is put back for later tests, which would otherwise go on with the virtual
        // time.
        stor::seam::useRealClock();
        BuiltController::TearDown();
    }

    // Sends one request to the simulated machine and requires "ok" in its answer. The function
    // returns void because ASSERT macros need that; a failed assertion leaves this helper but not
    // the test that called it.
    void control(const std::string& request) {
        ASSERT_NE(machine.control(request).find("ok"), std::string::npos);
    }

    // Looks the logical drive up on each call, so a test that calls it after rebuild() gets the
    // object of the tree as it stands then.
    TarnBasicLogicalDrive& mirror() {
        TarnBasicLogicalDrive* ld = logicalDrive("Mirror");
        EXPECT_NE(ld, nullptr);
        return *ld;
    }

    std::vector<uint8_t> record(int id) { return storedRecord(2, 0, id); }

    // Reads the state from the simulator itself, not from the library's tree, so it shows what the
    // controller has accepted. Any role other than Free and Member counts as a spare, global or
    // dedicated. A drive that is not found reads as unblocked and not a spare.
    SimDriveState simDrive(int id) {
        return machine.inspect([&](auto& controllers) {
            for (auto& c : controllers) {
                for (auto& d : c.drives) {
                    if (c.port == 2 && d.channel == 0 && d.id == id)
                        return SimDriveState{d.blocked, d.role != tarnsim::Role::Free && d.role != tarnsim::Role::Member};
                }
            }
            return SimDriveState{};
        });
    }

    // A record too short for the range gives an empty string, so the comparison fails and nothing
    // is read past the end.
    static std::string text(const std::vector<uint8_t>& r, size_t at, size_t n) {
        return r.size() >= at + n ? std::string(r.begin() + long(at), r.begin() + long(at + n))
                                  : std::string();
    }
    // An empty record also counts as all zero, so a drive without a stored record and one whose
    // record was overwritten with zeros both pass.
    static bool allZero(const std::vector<uint8_t>& r) {
        return std::all_of(r.begin(), r.end(), [](uint8_t b) { return b == 0; });
    }
};

// Making a global spare takes three commands in this order: 0xA0 blocks the drive for the host,
// 0x99 writes its own record, and 0xBD with first byte 01 announces it. The text after the @ is
// the path of the addressed device; for a free drive on channel 0 it ends in the drive's id.
TEST_F(HotSpares, AGlobalSpareCarriesItsOwnRecordAndIsAnnounced) {
    TarnHardDrive* d = drive(0, 2);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->setState(PD_STATE_HOT_SPARE).getReturn(), 0);
    EXPECT_EQ(trail(), (std::vector<std::string>{"a0(00,00,00,00)@0000000002", "99(00,00,00,01)@0000000002",
                                                 "bd(01,00,00,20)@0000000002"}));
    const std::vector<uint8_t> r = record(2);
    ASSERT_EQ(r.size(), kRecordSize);
    // The length 16 is passed because the field is padded with zero bytes: 13 characters and 3
    // zeros. Without it the string would end at the first zero and never equal the 16 bytes read.
    EXPECT_EQ(text(r, 0, 16), std::string("CORVANE ARRAY\0\0\0", 16));
    // Byte 18 is the mark of a spare's own record. It stays 0 in the copies on an array's members
    // and goes back to 0 when a spare takes over a member's slot.
    EXPECT_EQ((std::vector<uint8_t>{r[16], r[17], r[18]}), (std::vector<uint8_t>{1, 1, 1}));
    EXPECT_EQ(text(r, 20, 16), std::string("GlobalSpare\0\0\0\0\0", 16));
    // Offset 36 holds the unique id of the array. A global spare belongs to none and carries
    // 0xFFFFFFFF there, where a dedicated spare of the mirror carries 0x11.
    EXPECT_EQ(le32(r, 36), 0xFFFFFFFFu);
    EXPECT_EQ(le32(r, 44), d->getSize());
    EXPECT_EQ(le16(r, 60), 0);  // member index
    EXPECT_EQ(le16(r, 62), 0);  // member count
    EXPECT_EQ(le16(r, 64), 255);
    EXPECT_EQ(le16(r, 66), 63);
    EXPECT_EQ(le32(r, kMember + 4), d->getSize());   // block count
    EXPECT_EQ(le32(r, kMember + 8), 0u);             // start
    EXPECT_EQ(le32(r, kMember + 12), d->getSize());  // last
    EXPECT_EQ(le16(r, kMember + 18), 2);             // device

    // The rebuild proves that the spare is recognised from what the controller and the drive now
    // hold, not from state left in the old object.
    rebuild();
    ASSERT_NE(drive(0, 2), nullptr);
    EXPECT_EQ(drive(0, 2)->getState(), PD_STATE_HOT_SPARE);
    EXPECT_EQ(drive(0, 2)->getArrayUniqueID(), TarnHardDrive::kGlobalSpare);
}

// The scenario allows two global spares. Drive 0:4 is the first and 0:2 becomes the second, so 0:5
// would be the third and is refused with -8.
TEST_F(HotSpares, NoGlobalSpareBeyondTheLimit) {
    ASSERT_EQ(drive(0, 2)->setState(PD_STATE_HOT_SPARE).getReturn(), 0);
    rebuild();
    // The log is emptied after the rebuild, so that what it holds afterwards can come only from
    // the refused call.
    machine.clearRequestLog();
    EXPECT_EQ(drive(0, 5)->setState(PD_STATE_HOT_SPARE).getReturn(), -8);
    EXPECT_TRUE(machine.requestLog().empty());
}

// Two codes tell the refusals apart: -2 means the state can be asked for but the drive is not in
// the right one to start from, and -1 means no sequence leads to that state. Neither kind may send
// even a read, hence the check of the whole request log.
TEST_F(HotSpares, StateChangesThatAreNotSpareSequencesAreRefusedUnsent) {
    const struct {
        const char* name;
        int channel, id;
        EnumPhysicalDeviceState state;
        int code;
    } cases[] = {
        {"a member cannot become a spare", 0, 0, PD_STATE_HOT_SPARE, -2},
        {"a spare cannot become a spare again", 0, 4, PD_STATE_HOT_SPARE, -2},
        {"a free drive is not a spare to remove", 0, 2, PD_STATE_READY, -2},
        {"online is not a state to set", 0, 2, PD_STATE_ONLINE, -1},
    };
    for (const auto& c : cases) {
        TarnHardDrive* d = drive(c.channel, c.id);
        ASSERT_NE(d, nullptr) << c.name;
        machine.clearRequestLog();
        EXPECT_EQ(d->setState(c.state).getReturn(), c.code) << c.name;
        EXPECT_TRUE(machine.requestLog().empty()) << c.name;
    }
}

TEST_F(HotSpares, RemovingAGlobalSpareClearsItsRecordThroughTheMemberPath) {
    TarnHardDrive* spare = drive(0, 4);
    ASSERT_NE(spare, nullptr);
    ASSERT_EQ(spare->getState(), PD_STATE_HOT_SPARE);
    ASSERT_EQ(spare->setState(PD_STATE_READY).getReturn(), 0);
    // For a global spare the record is cleared first and the controller is told last. A dedicated
    // spare is removed the other way round, with 0xBD before any record is written.
    EXPECT_EQ(trail(),
              (std::vector<std::string>{"99(00,00,00,01)@0000000004", "bd(02,00,00,00)@0000000004"}));
    EXPECT_TRUE(allZero(record(4)));
    rebuild();
    EXPECT_EQ(drive(0, 4)->getState(), PD_STATE_READY);
}

// Getting Ret::kRejected alone does not show how far a sequence came, so the unsigned return
// carries the step: 1 for the block, 2 for the record. In all three cases the controller must not
// have seen 0xBD, since the failing step comes before it.
TEST_F(HotSpares, AFailedStepIsNamedInTheUnsignedReturn) {
    const struct {
        const char* name;
        int id;
        EnumPhysicalDeviceState state;
        const char* fault;
        uint32_t step;
    } cases[] = {
        {"make: block", 2, PD_STATE_HOT_SPARE, "fault kind=reject op=0xa0 times=1", 1},
        {"make: own record", 5, PD_STATE_HOT_SPARE, "fault kind=reject op=0x99 times=1", 2},
        {"remove: record", 4, PD_STATE_READY, "fault kind=reject op=0x99 times=1", 2},
    };
    for (const auto& c : cases) {
        control(c.fault);
        const Ret r = drive(0, c.id)->setState(c.state);
        EXPECT_EQ(r.getReturn(), Ret::kRejected) << c.name;
        EXPECT_EQ(r.getUnsignedReturn(), c.step) << c.name;
        EXPECT_TRUE(requests(0xBD).empty()) << c.name;
        // Clears a fault that was not used up, so that it cannot hit the next case.
        control("clearfaults");
    }
}

TEST_F(HotSpares, ADedicatedSpareIsListedAfterTheMembersOfItsArray) {
    TarnHardDrive* spare = drive(0, 2);
    ASSERT_EQ(spare->assignDedicatedSpare(mirror()).getReturn(), 0);
    // The members' records are written before the spare's own, and the controller is told last. A
    // failure before that point therefore leaves only records to restore, because the controller
    // has not yet taken the drive as a spare.
    EXPECT_EQ(trail(), (std::vector<std::string>{"a0(00,00,00,00)@0000000002", "99(00,00,00,01)@00010000",
                                                 "99(00,00,00,01)@00010001", "99(00,00,00,01)@0000000002",
                                                 "bd(01,00,00,20)@0000000002"}));
    // All three copies list the spare, but its entry comes after the members and is not counted
    // among them: the member count stays 2, byte 74 counts one spare, and entry 2 at offset 132
    // describes it. Its device number is thus at 132 + 18 = 150 and its last block at 132 + 12 =
    // 144.
    for (int id : {0, 1, 2}) {
        SCOPED_TRACE(id);
        const std::vector<uint8_t> r = record(id);
        ASSERT_EQ(r.size(), kRecordSize);
        EXPECT_EQ(le32(r, 36), 0x11u);
        EXPECT_EQ(le32(r, 40), 1700000000u);
        EXPECT_EQ(r[74], 1);         // dedicated spares
        EXPECT_EQ(le16(r, 62), 2);   // member count
        EXPECT_EQ(le16(r, 60), id);  // the copy's own index
        EXPECT_EQ(r[18], id == 2 ? 1 : 0);
        EXPECT_EQ(le16(r, kMember + 40 + 18), 2);  // entry 2 names the spare
        EXPECT_EQ(le32(r, kMember + 40 + 12), spare->getSize());
    }
    rebuild();
    EXPECT_EQ(drive(0, 2)->getState(), PD_STATE_HOT_SPARE);
    EXPECT_EQ(drive(0, 2)->getArrayUniqueID(), 0x11u);
    EXPECT_EQ(drive(0, 2)->getSpareType(), SPARE_TYPE_GLOBAL);  // 1 for either kind
}

// The API return names the reason: 6 for a drive that is not free, 7 for one that is too small
// (0:3 has 300000 blocks, the members 600000), 14 for an array record that cannot be read.
TEST_F(HotSpares, AssignmentChecksBeforeAnyCommand) {
    const struct {
        const char* name;
        int id;
        const char* fault;
        int code;
        int api;
    } cases[] = {
        {"a member larger than the spare", 3, nullptr, -2, 7},
        {"the array's record unreadable", 2, "fault kind=reject op=0x5a b2=1 times=1", -2, 14},
        // Only a free drive can serve: a member's or a spare's own record would be overwritten.
        {"a member of the array itself", 1, nullptr, -2, 6},
        {"a global spare", 4, nullptr, -2, 6},
    };
    for (const auto& c : cases) {
        if (c.fault != nullptr) control(c.fault);
        machine.clearRequestLog();
        const Ret r = drive(0, c.id)->assignDedicatedSpare(mirror());
        EXPECT_EQ(r.getReturn(), c.code) << c.name;
        EXPECT_EQ(r.getAPIReturn(), c.api) << c.name;
        // The trail is checked here and not the request log, because the check on the array's
        // record is itself a read with opcode 0x5A. Reads do not appear in the trail.
        EXPECT_TRUE(trail().empty()) << c.name;
        control("clearfaults");
    }
}

TEST_F(HotSpares, ASpareRecordIsNoArrayToServe) {
    // A logical drive whose path answers a spare's own record (byte 18 set).
    ASSERT_EQ(drive(0, 2)->setState(PD_STATE_HOT_SPARE).getReturn(), 0);
    TarnBasicLogicalDrive fake(adapter.get(), 7, LD_STATE_OKAY, RAID_LEVEL_1, 1, 1, false, LD_CACHE_OFF, true,
                               0, drive(0, 2)->getDevicePath(), false, 0xFFFFFFFF, LD_SUBSTATE_NONE, 0, 0);
    machine.clearRequestLog();
    const Ret r = drive(0, 5)->assignDedicatedSpare(fake);
    EXPECT_EQ(r.getReturn(), -2);
    EXPECT_EQ(r.getAPIReturn(), 15);
    EXPECT_TRUE(trail().empty());
}

// The controller releases the spare first, then the spare's own record is cleared, then the
// members' copies are rewritten without it. The caller uses the same setState(PD_STATE_READY) as
// for a global spare; the drive's own kind decides which sequence runs.
TEST_F(HotSpares, RemovingADedicatedSpareTakesItOffTheMembersRecords) {
    ASSERT_EQ(drive(0, 2)->assignDedicatedSpare(mirror()).getReturn(), 0);
    rebuild();
    TarnHardDrive* spare = drive(0, 2);
    ASSERT_TRUE(spare->isDedicated());
    ASSERT_EQ(spare->setState(PD_STATE_READY).getReturn(), 0);
    EXPECT_EQ(trail(), (std::vector<std::string>{"bd(02,00,00,00)@0000000002", "99(00,00,00,01)@0000000002",
                                                 "99(00,00,00,01)@00010000", "99(00,00,00,01)@00010001"}));
    EXPECT_TRUE(allZero(record(2)));
    for (int id : {0, 1}) {
        const std::vector<uint8_t> r = record(id);
        // Both traces of the spare must go: the count in byte 74 and the fields of entry 2. A
        // leftover count would make a later assignment to this array fail with API code 18.
        EXPECT_EQ(r[74], 0) << id;
        EXPECT_EQ(le16(r, kMember + 40 + 18), 0) << id;
        EXPECT_EQ(le32(r, kMember + 40 + 12), 0u) << id;
    }
    rebuild();
    EXPECT_EQ(drive(0, 2)->getState(), PD_STATE_READY);
}

// A removal needs two records, the array's and the spare's own. If either cannot be read the
// answer is 14 at step 0 and nothing is changed, since without them there would be nothing to put
// back after a later failure.
TEST_F(HotSpares, RemovalRefusesASpareTheArrayDoesNotList) {
    ASSERT_EQ(drive(0, 2)->assignDedicatedSpare(mirror()).getReturn(), 0);
    rebuild();
    const struct {
        const char* name;
        const char* fault;
        int api;
        uint32_t step;
    } cases[] = {
        {"the array's record unreadable", "fault kind=reject op=0x5a b2=1 times=1", 14, 0},
        {"the spare's own record unreadable", "fault kind=reject op=0x98 path=0000000002 times=1", 14, 0},
    };
    for (const auto& c : cases) {
        control(c.fault);
        machine.clearRequestLog();
        const Ret r = drive(0, 2)->setState(PD_STATE_READY);
        EXPECT_EQ(r.getReturn(), -2) << c.name;
        EXPECT_EQ(r.getAPIReturn(), c.api) << c.name;
        EXPECT_EQ(r.getUnsignedReturn(), c.step) << c.name;
        EXPECT_TRUE(trail().empty()) << c.name;
        control("clearfaults");
    }
    // A spare that claims an array whose record does not carry it.
    drive(0, 4)->setArrayUniqueID(0x11);
    const Ret notListed = drive(0, 4)->removeDedicatedSpare();
    EXPECT_EQ(notListed.getAPIReturn(), 16);
    EXPECT_EQ(notListed.getUnsignedReturn(), 2u);
}

// With the array gone there are no members whose records need rewriting, so the trail ends after
// two commands. The spare still shows 0x11 as its array after the rebuild, and the removal must
// work although no logical drive matches that id.
TEST_F(HotSpares, ASpareWhoseArrayIsGoneIsDeletedAndCleared) {
    ASSERT_EQ(drive(0, 2)->assignDedicatedSpare(mirror()).getReturn(), 0);
    rebuild();
    // The array deleted behind the library's back (a deletion through the library releases its spares).
    {
        QrnServiceArrayDelete remove(0, mirror().getLDPath());
        ASSERT_EQ(remove.send().getReturn(), 0);
    }
    rebuild();
    ASSERT_EQ(logicalDrive("Mirror"), nullptr);
    TarnHardDrive* spare = drive(0, 2);
    ASSERT_NE(spare, nullptr);
    ASSERT_EQ(spare->getArrayUniqueID(), 0x11u);
    ASSERT_EQ(spare->setState(PD_STATE_READY).getReturn(), 0);
    EXPECT_EQ(trail(),
              (std::vector<std::string>{"bd(02,00,00,00)@0000000002", "99(00,00,00,01)@0000000002"}));
    EXPECT_TRUE(allZero(record(2)));
}

// The first command, 0xBD with first byte 00, goes to the path of the failed member 0:1 and names
// the spare in its data. Then the surviving member and the spare get their new records, and 0xBB
// goes to the failed member's path last.
TEST_F(HotSpares, ASpareTakesOverTheFailedMemberOfAMirror) {
    control("fail port=2 channel=0 id=1");
    rebuild();
    TarnHardDrive* spare = drive(0, 2);
    ASSERT_EQ(spare->takeOverFailedMember(mirror()).getReturn(), 0);
    EXPECT_EQ(trail(), (std::vector<std::string>{"bd(00,00,00,3c)@00010001", "99(00,00,00,01)@00010000",
                                                 "99(00,00,00,01)@0000000002", "bb(04,00,00,00)@00010001"}));
    const std::vector<tarnsim::LogEntry> change = requests(0xBD);
    ASSERT_EQ(change.size(), 1u);
    // The test reads four bytes at offset 56, so the data must have at least 56 + 4 = 60 bytes.
    // The last byte of the command, 0x3c, is also 60.
    ASSERT_GE(change[0].dataOut.size(), 60u);
    EXPECT_EQ(le16(change[0].dataOut, 0), 5);  // the spare's path
    EXPECT_EQ(change[0].dataOut[8], 2);        // its target id
    const std::vector<uint8_t> r = record(2);
    // The former free drive is now an ordinary member: the spare mark is off, its own index is 1,
    // and entry 1 at offset 112 names device 2. The last block in that entry, at 124, must equal
    // the value sent to the controller at 56, or the record and the controller would disagree
    // about the slot.
    EXPECT_EQ(r[18], 0);
    EXPECT_EQ(le16(r, 60), 1);  // slot 1
    EXPECT_EQ(le16(r, kMember + 20), 1);
    EXPECT_EQ(le16(r, kMember + 20 + 18), 2);
    EXPECT_EQ(le32(r, kMember + 20 + 12), le32(change[0].dataOut, 56));
    rebuild();
    TarnHardDrive* taken = drive(0, 2);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->getArrayUniqueID(), 0x11u);
}

// The cases depend on their order, because a failed drive stays failed. The first needs a healthy
// mirror, the second exactly one failed member so that size is the only obstacle, and the third
// adds the other member. Code 17 covers both none and two.
TEST_F(HotSpares, TakeOverNeedsExactlyOneFailedMemberAndRoomForIt) {
    const struct {
        const char* name;
        std::vector<std::string> controls;
        int id;
        int api;
    } cases[] = {
        {"no failed member", {}, 2, 17},
        {"a spare smaller than the members", {"fail port=2 channel=0 id=1"}, 3, 7},
        {"two failed members", {"fail port=2 channel=0 id=0", "fail port=2 channel=0 id=1"}, 2, 17},
    };
    for (const auto& c : cases) {
        for (const std::string& request : c.controls) control(request);
        rebuild();
        const Ret r = drive(0, c.id)->takeOverFailedMember(mirror());
        EXPECT_EQ(r.getReturn(), -2) << c.name;
        EXPECT_EQ(r.getAPIReturn(), c.api) << c.name;
        EXPECT_TRUE(trail().empty()) << c.name;
    }
}

// The scenario's limit of two spares per array does not help here: the library gives an array one
// dedicated spare and refuses a second with 18.
TEST_F(HotSpares, ASecondDedicatedSpareForOneArrayIsRefusedUnsent) {
    ASSERT_EQ(drive(0, 2)->assignDedicatedSpare(mirror()).getReturn(), 0);
    const struct {
        const char* name;
        bool rebuilt;
        int spare;
    } cases[] = {
        // The array's record counts the first spare.
        {"with the tree the assignment left", false, 5},
        {"after a rebuild", true, 5},
        {"the drive that already serves it", true, 2},
    };
    for (const auto& c : cases) {
        if (c.rebuilt) rebuild();
        const std::vector<uint8_t> before = record(0);
        machine.clearRequestLog();
        const Ret r = drive(0, c.spare)->assignDedicatedSpare(mirror());
        EXPECT_EQ(r.getReturn(), -2) << c.name;
        // Drive 0:2 fails the check for a free drive before the array's spares matter, so it gets
        // 6. Drive 0:5 is free and gets 18 for the array.
        EXPECT_EQ(r.getAPIReturn(), c.spare == 2 ? 6 : 18) << c.name;
        EXPECT_TRUE(trail().empty()) << c.name;
        EXPECT_EQ(record(0), before) << c.name;
    }
    // The first spare is still the array's and can be removed.
    rebuild();
    EXPECT_EQ(drive(0, 2)->setState(PD_STATE_READY).getReturn(), 0);
}

TEST_F(HotSpares, ASpareTheControllerListsForTheArrayCountsAsItsSpare) {
    // The controller names the array for the spare at 0:4, whose record the array does not count.
    drive(0, 4)->setArrayUniqueID(0x11);
    const Ret r = drive(0, 5)->assignDedicatedSpare(mirror());
    EXPECT_EQ(r.getReturn(), -2);
    EXPECT_EQ(r.getAPIReturn(), 18);
    EXPECT_TRUE(trail().empty());
}

// A refusal after the first write puts back every record written and unblocks the drive, so the drive is
// as free as before and can be assigned at once.
TEST_F(HotSpares, ARefusedAssignmentLeavesTheRecordsAndTheDriveAsTheyWere) {
    const struct {
        const char* name;
        const char* fault;
        int code;
        uint32_t step;
    } cases[] = {
        {"the second member's record", "fault kind=reject op=0x99 path=00010001 times=1", Ret::kRejected, 21},
        {"the spare's own record", "fault kind=reject op=0x99 path=0000000002 times=1", Ret::kRejected, 30},
        {"the controller refuses the spare", "fault kind=reject op=0xbd times=1", Ret::kRejected, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The members' copies are taken anew in each case and compared byte for byte afterwards,
        // so a restored record must match in every field, the time stamp included.
        const std::vector<uint8_t> members[] = {record(0), record(1)};
        control(c.fault);
        const Ret r = drive(0, 2)->assignDedicatedSpare(mirror());
        control("clearfaults");
        EXPECT_EQ(r.getReturn(), c.code);
        // Step 21 is the second member's write and 30 the spare's own. A refusal of the final 0xBD
        // reports step 0.
        EXPECT_EQ(r.getUnsignedReturn(), c.step);
        const std::vector<std::string> sent = trail();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), "a0(00,00,01,00)@0000000002");  // unblocked
        EXPECT_EQ(record(0), members[0]);
        EXPECT_EQ(record(1), members[1]);
        EXPECT_TRUE(allZero(record(2)));
        EXPECT_FALSE(simDrive(2).blocked);
        EXPECT_FALSE(simDrive(2).spare);
        // There is no rebuild in this loop, so the object in the tree must itself be back in the
        // ready state. The next case and the assignment after the loop start from that same
        // object.
        EXPECT_EQ(drive(0, 2)->getState(), PD_STATE_READY);
        machine.clearRequestLog();
    }
    ASSERT_EQ(drive(0, 2)->assignDedicatedSpare(mirror()).getReturn(), 0);
    EXPECT_TRUE(simDrive(2).spare);
}

TEST_F(HotSpares, AGlobalSpareThatCannotBeMadeIsUnblocked) {
    const struct {
        const char* name;
        const char* fault;
        uint32_t step;
    } cases[] = {
        {"its own record", "fault kind=reject op=0x99 times=1", 2},
        {"the controller refuses the spare", "fault kind=reject op=0xbd times=1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control(c.fault);
        const Ret r = drive(0, 2)->setState(PD_STATE_HOT_SPARE);
        control("clearfaults");
        EXPECT_EQ(r.getReturn(), Ret::kRejected);
        EXPECT_EQ(r.getUnsignedReturn(), c.step);
        // The fault is used up by the first matching command, so the writes that undo the work
        // pass. The unblock has to be the last command, after the drive's record is cleared.
        const std::vector<std::string> sent = trail();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), "a0(00,00,01,00)@0000000002");
        EXPECT_FALSE(simDrive(2).blocked);
        // The free drive does not keep a spare's record the controller never took.
        EXPECT_TRUE(allZero(record(2)));
        machine.clearRequestLog();
    }
}

// A refusal part-way through a removal puts back what was changed: the drive stays a spare with its record
// (a spare without one would be left out of a backup), and a dedicated spare stays listed by its array.
TEST_F(HotSpares, ARefusedRemovalLeavesTheSpareAndTheRecordsAsTheyWere) {
    ASSERT_EQ(drive(0, 2)->assignDedicatedSpare(mirror()).getReturn(), 0);
    ASSERT_EQ(drive(0, 5)->setState(PD_STATE_HOT_SPARE).getReturn(), 0);
    const struct {
        const char* name;
        int id;
        const char* fault;
        uint32_t step;
    } cases[] = {
        {"global: the controller keeps the spare", 5, "fault kind=reject op=0xbd b1=2 times=1", 0},
        {"dedicated: the controller keeps the spare", 2, "fault kind=reject op=0xbd b1=2 times=1", 3},
        {"dedicated: its own record", 2, "fault kind=reject op=0x99 path=0000000002 times=1", 4},
        {"dedicated: the second member's record", 2, "fault kind=ioctl op=0x99 path=00010001 times=1", 11},
    };
    // Each case starts from a fresh tree and must end with the spare in place, since the next one
    // removes it again. In the fault text b1=2 picks the 0xBD that removes a spare, whose first
    // byte is 02.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        const std::vector<uint8_t> before[] = {record(0), record(1), record(c.id)};
        control(c.fault);
        const Ret r = drive(0, c.id)->setState(PD_STATE_READY);
        control("clearfaults");
        // One case fails in the ioctl and the others by a rejected command, so only a nonzero code
        // is required here. The step tells them apart: for a dedicated spare 3 is the 0xBD, 4 its
        // own record and 11 the second member's.
        EXPECT_NE(r.getReturn(), 0);
        EXPECT_EQ(r.getUnsignedReturn(), c.step);
        EXPECT_EQ(r.getSignedReturn(), 0);
        EXPECT_EQ(record(0), before[0]);
        EXPECT_EQ(record(1), before[1]);
        EXPECT_EQ(record(c.id), before[2]);
        // A dedicated spare is released by the controller before any record is written. When a
        // record then fails, restoring the records is not enough: the controller must take the
        // drive as a spare again, which this checks in the simulator.
        EXPECT_TRUE(simDrive(c.id).spare);
    }
    // Nothing was left half done: both spares can still be removed.
    rebuild();
    EXPECT_EQ(drive(0, 2)->setState(PD_STATE_READY).getReturn(), 0);
    EXPECT_EQ(drive(0, 5)->setState(PD_STATE_READY).getReturn(), 0);
}

// A mirror whose members use 1000 blocks (0 to 999) and free drives of 999 and 1000 blocks.
constexpr const char* kSmallMirror = R"(
controller port=2 driver=tarnraid interface=sas
limits raid=0,1,10 logical=8 globalspares=2 arrayspares=2 raid0=2:8 raid1=2:2 raid10=4:8 metaslots=8
drive channel=0 id=0 blocks=1000
drive channel=0 id=1 blocks=1000
drive channel=0 id=2 blocks=999
drive channel=0 id=3 blocks=1000
array number=0 level=1 name=Small uniqueid=0x21 members=0:0,0:1
)";

// A separate fixture, because the test builds its own small mirror and must not start from the
// scenario that HotSpares loads.
class SpareTakeOver : public tarntest::BuiltController {};

// Tests the exact limit. The slot covers blocks 0 to 999; a drive of 999 blocks ends at 998 and is
// refused with 7, while one of 1000 blocks just fits.
TEST_F(SpareTakeOver, TheSpareMustHoldEveryBlockOfTheSlot) {
    build(kSmallMirror, 2);
    ASSERT_NE(machine.control("fail port=2 channel=0 id=1").find("ok"), std::string::npos);
    rebuild();
    TarnBasicLogicalDrive* small = logicalDrive("Small");
    ASSERT_NE(small, nullptr);
    const Ret tooSmall = drive(0, 2)->takeOverFailedMember(*small);
    EXPECT_EQ(tooSmall.getReturn(), -2);
    EXPECT_EQ(tooSmall.getAPIReturn(), 7);
    EXPECT_TRUE(trail().empty());
    EXPECT_EQ(drive(0, 3)->takeOverFailedMember(*small).getReturn(), 0);
}

// Two mirrors (logical drives 1 and 2), a free drive at 1:3 that fits both, and a free drive at 1:4 too
// small for the second mirror.
constexpr const char* kTwoMirrors = R"(
controller port=2 driver=tarnraid interface=sas
limits raid=0,1,10 logical=8 globalspares=2 arrayspares=2 raid0=2:8 raid1=2:2 raid10=4:8 metaslots=8
drive channel=0 id=0 blocks=600000
drive channel=0 id=1 blocks=600000
drive channel=1 id=0 blocks=800000
drive channel=1 id=1 blocks=800000
drive channel=1 id=3 blocks=800000
drive channel=1 id=4 blocks=600000
array number=0 level=1 name=First uniqueid=0x31 members=0:0,0:1
array number=1 level=1 name=Second uniqueid=0x32 members=1:0,1:1
)";

// A spare for several logical drives through the library: assigned to all of them or to none.
class SpareForSeveralDrives : public tarntest::SimulatedControllers {
protected:
    void SetUp() override {
        SimulatedControllers::SetUp();
        stor::seam::useVirtualClock(1700000000);
        load(kTwoMirrors);
        rebuildLibrary();
    }
    void TearDown() override {
        stor::seam::useRealClock();
        SimulatedControllers::TearDown();
    }

    // Asking for the configuration makes the library read the controllers and renew its tree. The
    // XML is not used, but the buffer must go back through freeBuffer. Clearing the log last
    // leaves only the requests a test makes afterwards.
    void rebuildLibrary() {
        char* xml = nullptr;
        ASSERT_EQ(lib.getSystemConfig(&xml).getReturn(), 0);
        lib.freeBuffer(xml);
        machine.clearRequestLog();
    }

    // Only the adapter and the logical drive number are set; the other parts stay kUnset, which is
    // what marks the address as a logical drive. disk() does the reverse and sets channel and id.
    static AddrCollection logicalDrives(std::initializer_list<uint32_t> ids) {
        AddrCollection c;
        for (uint32_t id : ids) c.addAddr(Addr(0, Addr::kUnset, id, Addr::kUnset, Addr::kUnset));
        return c;
    }
    static Addr disk(uint32_t channel, uint32_t id) { return Addr(0, Addr::kUnset, Addr::kUnset, channel, id); }

    // Every record and the role and block of every drive of the controller.
    std::string controllerState() {
        return machine.inspect([](auto& controllers) {
            std::string state;
            for (auto& c : controllers) {
                for (auto& d : c.drives) {
                    std::vector<uint8_t> r = d.record;
                    // A missing or short record is filled up with zeros, so a drive that never had
                    // a record equals one whose record was written and then cleared by the undo.
                    r.resize(kRecordSize, 0);
                    state += std::to_string(d.channel) + ":" + std::to_string(d.id) + " role " +
                             std::to_string(int(d.role)) + " blocked " + std::to_string(d.blocked) + " record " +
                             std::string(r.begin(), r.end()) + "\n";
                }
                // The controller keeps the copy written last as the array's record; the member index in it
                // names that copy's member and is not part of the array's state.
                for (auto& a : c.arrays) {
                    std::vector<uint8_t> r = a.record;
                    r.resize(kRecordSize, 0);
                    r[60] = r[61] = 0;
                    state += "array " + std::string(r.begin(), r.end()) + "\n";
                }
            }
            return state;
        });
    }

    // The requests that change something: writes, blocks, spare commands.
    std::vector<int> changes() const {
        std::vector<int> ops;
        for (const tarnsim::LogEntry& e : machine.requestLog()) {
            if (e.opcode() == 0x99 || e.opcode() == 0xA0 || e.opcode() == 0xBD) ops.push_back(e.opcode());
        }
        return ops;
    }

    TarnLib lib;
};

// Drive 1:3 is large enough for both mirrors, so the checks made in advance pass for each. The
// conflict appears only once the first assignment has turned it into a spare, which makes this the
// case where finished work must be undone.
TEST_F(SpareForSeveralDrives, ADriveThatCanServeOnlyOneArrayIsGivenToNeither) {
    const std::string before = controllerState();
    const Ret r = lib.createDedicatedSpare(disk(1, 3), logicalDrives({0, 1}));
    // The second assignment finds the drive a spare already; the first is taken back.
    EXPECT_EQ(r.getReturn(), -2);
    EXPECT_EQ(r.getAPIReturn(), 6);
    EXPECT_EQ(controllerState(), before);
    rebuildLibrary();
    auto* spare = static_cast<TarnHardDrive*>(lib.getSystem()->getObject(disk(1, 3)));
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->getState(), PD_STATE_READY);
    // Nothing is left half made: the drive serves the first array when asked for that alone.
    EXPECT_EQ(lib.createDedicatedSpare(disk(1, 3), logicalDrives({0})).getReturn(), 0);
    rebuildLibrary();
    EXPECT_EQ(static_cast<TarnHardDrive*>(lib.getSystem()->getObject(disk(1, 3)))->getArrayUniqueID(), 0x31u);
}

// Drive 1:4 has 600000 blocks, enough for the first mirror but not for the second with 800000.
// Checking and assigning one array after the other would write to the first mirror before finding
// that out.
TEST_F(SpareForSeveralDrives, EveryCheckIsMadeBeforeTheFirstWrite) {
    const struct {
        const char* name;
        Addr spare;
        std::initializer_list<uint32_t> drives;
        int api;
    } cases[] = {
        {"too small for the second mirror", disk(1, 4), {0, 1}, 7},
        {"the second mirror's record unreadable", disk(1, 3), {0, 1}, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected code also selects the case that needs a fault. It is limited to the second
        // mirror's path, so the first mirror's record stays readable and only the second can cause
        // the refusal.
        if (c.api == 14) {
            // The second mirror's record is read through that logical drive's own path.
            auto* second = dynamic_cast<TarnBasicLogicalDrive*>(
                lib.getSystem()->getObject(Addr(0, Addr::kUnset, 1, Addr::kUnset, Addr::kUnset)));
            ASSERT_NE(second, nullptr);
            const LDPath path = second->getLDPath();
            std::string hex;
            char b[3];
            for (int i = 0; i < path.length; ++i) {
                // The fault takes the path as hex text with two digits per byte. The buffer of
                // three holds those two digits and the closing zero.
                snprintf(b, sizeof b, "%02x", path.path[i]);
                hex += b;
            }
            ASSERT_NE(machine.control("fault kind=reject op=0x5a b2=1 path=" + hex + " times=10").find("ok"),
                      std::string::npos);
        }
        const Ret r = lib.createDedicatedSpare(c.spare, logicalDrives(c.drives));
        machine.control("clearfaults");
        EXPECT_EQ(r.getReturn(), -2);
        EXPECT_EQ(r.getAPIReturn(), c.api);
        // Reads are allowed during the checks, so only writes, blocks and spare commands are
        // looked for.
        EXPECT_TRUE(changes().empty());
        machine.clearRequestLog();
    }
}

class NoSpares : public tarntest::BuiltController {};

TEST_F(NoSpares, EverySequenceAnswersNotSupportedUnsent) {
    std::string scenario = kScenario;
    // The counts are the lengths of the replaced texts, 28 and 13 characters. Both replacements
    // are needed together: with the limits at 0 the scenario must not still contain a global
    // spare.
    scenario.replace(scenario.find("globalspares=2 arrayspares=2"), 28, "globalspares=0 arrayspares=0");
    scenario.replace(scenario.find(" spare=global"), 13, "");
    build(scenario.c_str(), 2);
    TarnBasicLogicalDrive* mirror = logicalDrive("Mirror");
    ASSERT_NE(mirror, nullptr);
    TarnHardDrive* free = drive(0, 2);
    ASSERT_NE(free, nullptr);
    // All five entry points answer -1 before they look at the drive or the array, so even calls
    // that do not fit a free drive, such as removing a spare, give this code and not -2.
    EXPECT_EQ(free->setState(PD_STATE_HOT_SPARE).getReturn(), -1);
    EXPECT_EQ(free->removeGlobalSpare().getReturn(), -1);
    EXPECT_EQ(free->assignDedicatedSpare(*mirror).getReturn(), -1);
    EXPECT_EQ(free->removeDedicatedSpare().getReturn(), -1);
    EXPECT_EQ(free->takeOverFailedMember(*mirror).getReturn(), -1);
    EXPECT_TRUE(machine.requestLog().empty());
}

}  // namespace
