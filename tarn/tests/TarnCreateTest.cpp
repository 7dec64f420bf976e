// Logical-drive creation on a simulated controller: the checks that refuse a request before anything is
// touched, the records and member lists of each RAID level, the initialisation sequence, and the clean-up
// when a controller step fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/seam.h"
#include "storlib/FilterCollection.h"
#include "storlib/LogicalDriveSpec.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/TarnCreate.h"
#include "tarn/TarnLib.h"
#include "tarn/tests/FakeController.h"
#include "tarn/tests/TarnSimMachine.h"

namespace {

using tarntest::le16;
using tarntest::le32;

// Parallel SCSI controller on port 2 (adapter 0): drives 0-5 of 100000 blocks free, drive 6 of 1000
// blocks, drive 7 a global spare; every level the creation knows, five metadata member slots.
constexpr const char* kController =
    "controller port=2 driver=tarnraid interface=scsi uniqueid=0x11110000\n"
    "limits raid=0,1,10 raid0=2:4 raid1=2:2 raid10=4:4 metaslots=5 simplevolume=1 drivecache=1 logical=8 "
    "globalspares=2 arrayspares=1\n"
    "drive channel=0 id=0 blocks=100000\n"
    "drive channel=0 id=1 blocks=100000\n"
    "drive channel=0 id=2 blocks=100000\n"
    "drive channel=0 id=3 blocks=100000\n"
    "drive channel=0 id=4 blocks=100000\n"
    "drive channel=0 id=5 blocks=100000\n"
    "drive channel=0 id=6 blocks=1000\n"
    "drive channel=0 id=7 blocks=100000 spare=global\n";

// Default size of each chunk specOf makes. It fits the 100000-block drives but not drive 6 with
// its 1000 blocks, so cases that use drive 6 give their own size.
constexpr uint32_t kBlocks = 4096;

// Makes one chunk per listed drive, all on channel 0, starting at block 0 and equally long. An
// empty list gives a spec without chunks, to which a case adds chunks of its own sizes and
// offsets. The stripe is a plain int cast to the enum, so a case can also ask for a size the
// creation refuses, such as 128.
LogicalDriveSpec specOf(EnumRaidLevel level, int stripe, std::initializer_list<uint32_t> drives,
                        uint32_t blocks = kBlocks) {
    LogicalDriveSpec spec(level, EnumStripeSize(stripe), "NewDrive");
    for (uint32_t id : drives) spec.addChunk(0, id, 0, blocks, 0, CHUNK_TYPE_NORMAL);
    // Without a method the creation sends neither bf nor a4. Tests that want those steps set
    // initMethod on the returned spec.
    spec.initMethod = INIT_METHOD_NONE;
    return spec;
}

// Fixture for creation on the simulated controller. A test calls start(), runs a creation, reads
// sequence() or requests(), and only then rebuiltDrives(), because the rescan talks to the
// controller too.
class Creation : public tarntest::SimulatedControllers {
protected:
    // Loads the controller, with extra lines appended to its description, and scans it, since
    // adapter() finds its object only in a scanned system. The log is cleared last, so that
    // sequence() begins with the creation's own first request. A failed ASSERT here leaves start()
    // only; the calling test runs on.
    void start(const std::string& extra = "") {
        load((std::string(kController) + extra).c_str());
        ASSERT_EQ(lib.getSystemConfig(nullptr).getReturn(), 0);
        machine.clearRequestLog();
    }

    // Needs a scan first, and the cast is unchecked. The tests look the adapter up at each use
    // instead of keeping the pointer across a rescan.
    TarnAdapter& adapter() { return *static_cast<TarnAdapter*>(lib.getSystem()->getObject(Addr(0))); }

    // The Tarn logical drives the controller shows after a rebuild.
    std::vector<TarnBasicLogicalDrive*> rebuiltDrives() {
        lib.getSystemConfig(nullptr);
        FilterCollection drives(lib.getSystem());
        // Filtering by class name is what makes the static_cast below valid. Simple volumes pass
        // this filter as well as arrays.
        drives.apply("TarnBasicLogicalDrive", false);
        std::vector<TarnBasicLogicalDrive*> found;
        for (int i = 0; i < drives.size(); ++i) found.push_back(static_cast<TarnBasicLogicalDrive*>(drives.elementAt(i)));
        return found;
    }

    // Opcodes of the logged requests, in order, with the CDB byte that tells block from unblock.
    std::vector<std::string> sequence() const {
        std::vector<std::string> ops;
        for (const tarnsim::LogEntry& e : machine.requestLog()) {
            char text[32];
            // Block and unblock share opcode A0 and differ in CDB byte 4: zero blocks, any other
            // value unblocks. The fault lines pick out the block requests with b4=0 in the same
            // way.
            if (e.opcode() == 0xA0) {
                snprintf(text, sizeof text, "%s", e.cdb(4) ? "unblock" : "block");
            } else {
                // Two lower-case hex digits, so expected lists must be written as "5a" or "bf",
                // not "5A".
                snprintf(text, sizeof text, "%02x", e.opcode());
            }
            ops.push_back(text);
        }
        return ops;
    }

    TarnLib lib;
};

// One request that must be refused. The spec is a function, so it is built inside the running
// test. apiReturn tells the reason; unsignedReturn carries the offending stripe size for reason 11
// and is 0 in the other cases.
struct Refusal {
    const char* name;
    std::function<LogicalDriveSpec()> spec;
    int32_t apiReturn;
    uint32_t unsignedReturn;
};

// Reasons by number: 1 no chunks, 2 level, 3 member count, 12 chunk sizes or positions, 5 drive
// missing, 6 drive not available, 7 chunk does not fit its drive, 11 stripe size. The list is a
// function-local static, so it is built on first use, when the suite below is instantiated.
const std::vector<Refusal>& refusals() {
    static const std::vector<Refusal> cases = {
        {"no chunks", [] { return specOf(RAID_LEVEL_0, 16, {}); }, 1, 0},
        {"RAID 5", [] { return specOf(RAID_LEVEL_5, 16, {0, 1, 2}); }, 2, 0},
        {"too few for a stripe", [] { return specOf(RAID_LEVEL_0, 16, {0}); }, 3, 0},
        {"three for a mirror", [] { return specOf(RAID_LEVEL_1, 1, {0, 1, 2}); }, 3, 0},
        {"two for a simple volume", [] { return specOf(RAID_LEVEL_SIMPLE_VOLUME, 1, {0, 1}); }, 3, 0},
        {"chunks of 1000 and 1001 blocks",
         [] {
             // Both chunks fit their 100000-block drives, so only the difference of one block can
             // cause the refusal.
             LogicalDriveSpec s = specOf(RAID_LEVEL_0, 16, {0}, 1000);
             s.addChunk(0, 1, 0, 1001, 0, CHUNK_TYPE_NORMAL);
             return s;
         },
         12, 0},
        {"empty chunks", [] { return specOf(RAID_LEVEL_0, 16, {0, 1}, 0); }, 12, 0},
        {"chunks of 2^32 blocks",
         [] {
             LogicalDriveSpec s = specOf(RAID_LEVEL_0, 16, {});
             // Cut to 32 bits this length would be 0. The drives are far smaller as well, yet the
             // reason is 12 and not 7: the size rules are applied before the drives are looked at.
             s.addChunk(0, 0, 0, 0x100000000ull, 0, CHUNK_TYPE_NORMAL);
             s.addChunk(0, 1, 0, 0x100000000ull, 0, CHUNK_TYPE_NORMAL);
             return s;
         },
         12, 0},
        {"a chunk that ends beyond 32-bit blocks",
         [] {
             LogicalDriveSpec s = specOf(RAID_LEVEL_0, 16, {});
             // 0xFFFFFFF0 + 100 is 84 past 2^32. A 32-bit sum would wrap to 84 and seem to fit on
             // the drive, so the end has to be computed in a wider type.
             s.addChunk(0, 0, 0xFFFFFFF0u, 100, 0, CHUNK_TYPE_NORMAL);
             s.addChunk(0, 1, 0, 100, 0, CHUNK_TYPE_NORMAL);
             return s;
         },
         12, 0},
        {"a drive that is not there", [] { return specOf(RAID_LEVEL_0, 16, {0, 9}); }, 5, 0},
        {"a hot spare", [] { return specOf(RAID_LEVEL_1, 1, {0, 7}); }, 6, 0},
        {"one drive named by two chunks", [] { return specOf(RAID_LEVEL_1, 1, {0, 0}); }, 6, 0},
        {"a chunk larger than its drive", [] { return specOf(RAID_LEVEL_0, 16, {0, 6}, 1001); }, 7, 0},
        // Small enough, but placed so that it runs past the end of the drive.
        {"a chunk that starts too far into its drive",
         [] {
             LogicalDriveSpec s = specOf(RAID_LEVEL_SIMPLE_VOLUME, 1, {});
             // 500 + 600 = 1100, beyond the 1000 blocks of drive 6, although 600 alone would fit.
             s.addChunk(0, 6, 500, 600, 0, CHUNK_TYPE_NORMAL);
             return s;
         },
         7, 0},
        {"a chunk one block past the end of its drive",
         [] {
             LogicalDriveSpec s = specOf(RAID_LEVEL_0, 16, {});
             s.addChunk(0, 0, 0, 1000, 0, CHUNK_TYPE_NORMAL);
             // The chunk would cover blocks 1 to 1000, while the last block of drive 6 is 999. Its
             // length equals the first chunk's, so the size rule (12) does not answer first.
             s.addChunk(0, 6, 1, 1000, 0, CHUNK_TYPE_NORMAL);
             return s;
         },
         7, 0},
        {"stripe size 128", [] { return specOf(RAID_LEVEL_0, 128, {0, 1}); }, 11, 128},
        {"stripe size 1 for a stripe", [] { return specOf(RAID_LEVEL_10, 1, {0, 1, 2, 3}); }, 11, 1},
    };
    return cases;
}

class Refused : public Creation, public testing::WithParamInterface<Refusal> {};

TEST_P(Refused, BeforeAnyDriveIsTouched) {
    start();
    const Refusal& c = GetParam();
    LogicalDriveSpec spec = c.spec();
    const Ret r = createTarnLogicalDrive(adapter(), Addr(0), spec);
    // Every refusal here returns -2; the reason is only in the API return.
    EXPECT_EQ(r.getReturn(), -2);
    EXPECT_EQ(r.getAPIReturn(), c.apiReturn);
    EXPECT_EQ(r.getUnsignedReturn(), c.unsignedReturn);
    // At most the function page was read: nothing blocked, written or defined.
    for (const std::string& op : sequence()) EXPECT_EQ(op, "5a");
    // Checked after the log, because the rescan sends requests of its own.
    EXPECT_TRUE(rebuiltDrives().empty());
}

INSTANTIATE_TEST_SUITE_P(Creation, Refused, testing::ValuesIn(refusals()),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names and needs them unique. "chunks of 2^32 blocks"
                             // becomes chunks_of_2_32_blocks; two names that differ only in
                             // punctuation would clash.
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
                             return name;
                         });

TEST_F(Creation, ALevelTheControllerLacksOrAnUnreadableFunctionPageIsRefused) {
    // RAID 10 turned off: the controller's feature decides before the member count.
    load("controller port=2 driver=tarnraid interface=scsi\nlimits raid=0,1 raid10=0:0 metaslots=5\n"
         "drive channel=0 id=0 blocks=100000\ndrive channel=0 id=1 blocks=100000\n"
         "drive channel=0 id=2 blocks=100000\ndrive channel=0 id=3 blocks=100000\n");
    lib.getSystemConfig(nullptr);
    Ret r = createTarnLogicalDrive(adapter(), Addr(0), specOf(RAID_LEVEL_10, 16, {0, 1, 2, 3}));
    EXPECT_EQ(r.getReturn(), -2);
    // Four members would also break the 0:0 member limit, which is reason 3. Getting 2 shows that
    // the feature is tested first.
    EXPECT_EQ(r.getAPIReturn(), 2);

    // Rejects the read of the function page. The refusal that follows is still -2, but with API
    // return 0, since none of the numbered reasons applies.
    machine.control("fault kind=reject op=0x5a b2=3 times=0");
    r = createTarnLogicalDrive(adapter(), Addr(0), specOf(RAID_LEVEL_0, 16, {0, 1}));
    EXPECT_EQ(r.getReturn(), -2);
    EXPECT_EQ(r.getAPIReturn(), 0);
}

// More members than the metadata record has slots for, and an odd mirror of stripes, are refused as a
// wrong member count even when the controller's page would allow them.
TEST_F(Creation, MembersBeyondTheRecordsSlotsOrAnOddMirrorOfStripesAreRefused) {
    load("controller port=2 driver=tarnraid interface=scsi\nlimits raid=0,1,10 raid0=2:8 raid10=2:8 metaslots=2\n"
         "drive channel=0 id=0 blocks=100000\ndrive channel=0 id=1 blocks=100000\n"
         "drive channel=0 id=2 blocks=100000\n");
    lib.getSystemConfig(nullptr);
    // This test loads its own controller instead of calling start(), so it must drop the scan's
    // requests itself before sequence() is checked.
    machine.clearRequestLog();
    // Three members lie within the page's 2:8 for both levels, so the refusal cannot come from the
    // page; metaslots=2 leaves room for two.
    for (const LogicalDriveSpec& spec : {specOf(RAID_LEVEL_0, 16, {0, 1, 2}), specOf(RAID_LEVEL_10, 16, {0, 1, 2})}) {
        const Ret r = createTarnLogicalDrive(adapter(), Addr(0), spec);
        EXPECT_EQ(r.getReturn(), -2);
        EXPECT_EQ(r.getAPIReturn(), 3);
    }
    for (const std::string& op : sequence()) EXPECT_EQ(op, "5a");
}

// What a creation must write. dataSize counts usable blocks: 3 * 4096 for the three-drive stripe,
// 4096 for the mirror, 2 * 4096 for four drives in a mirror of stripes. stripeField is twice the
// requested stripe size (32 gives 64) and 0 for levels that do not stripe, whatever was asked;
// stripeSize2 is 2 for those.
struct Made {
    const char* name;
    LogicalDriveSpec spec;
    EnumRaidLevel level;
    uint32_t dataSize;
    uint16_t stripeField;
    uint16_t stripeSize2;
    uint16_t mirror;
};

TEST_F(Creation, EachLevelWritesItsRecordToEveryMemberAndShowsAfterARescan) {
    const Made cases[] = {
        {"stripe", specOf(RAID_LEVEL_0, 32, {0, 1, 2}), RAID_LEVEL_0, 3 * kBlocks, 64, 64, 0},
        {"mirror asking for stripe 64", specOf(RAID_LEVEL_1, 64, {0, 1}), RAID_LEVEL_1, kBlocks, 0, 2, 1},
        {"mirror of stripes", specOf(RAID_LEVEL_10, 16, {0, 1, 2, 3}), RAID_LEVEL_10, 2 * kBlocks, 32, 32, 1},
        {"simple volume", specOf(RAID_LEVEL_SIMPLE_VOLUME, 64, {4}), RAID_LEVEL_SIMPLE_VOLUME, kBlocks, 0, 2, 0},
    };
    for (const Made& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        stor::seam::srand(7);
        // Only the first number selects the controller; the creation reaches it although the other
        // address parts are filled in.
        const Ret r = lib.createLogicalDrive(Addr(0, 3, 4, 5, 6), c.spec);
        ASSERT_EQ(r.getReturn(), 0);

        std::vector<tarnsim::LogEntry> writes = requests(0x99);
        ASSERT_EQ(writes.size(), c.spec.getChunkCount());
        uint32_t uniqueID = 0;
        for (size_t i = 0; i < writes.size(); ++i) {
            const uint8_t* m = writes[i].dataOut.data();
            // Guards the raw offsets read below. The largest one used, the fourth member entry,
            // ends at 92 + 20 * 4 = 172.
            ASSERT_GE(writes[i].dataOut.size(), 128u + 20 * 5);
            // Building the string stops at the first zero byte, so this also requires a terminator
            // after the text.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(m)), "CORVANE ARRAY");
            EXPECT_EQ(m[16], 1);
            EXPECT_EQ(m[17], 1);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(m + 20)), "NewDrive");
            // The id comes from a random draw, so the first record supplies it and the others must
            // repeat it; a rescan must show the same one.
            if (i == 0) uniqueID = le32(m + 36);
            EXPECT_EQ(le32(m + 36), uniqueID);
            EXPECT_NE(uniqueID, 0u);
            EXPECT_EQ(le32(m + 44), c.dataSize);
            // Records are written in chunk order, and each holds its own position beside the
            // member count.
            EXPECT_EQ(le16(m + 60), i);
            EXPECT_EQ(le16(m + 62), c.spec.getChunkCount());
            EXPECT_EQ(le16(m + 64), 255);
            EXPECT_EQ(le16(m + 66), 63);
            EXPECT_EQ(le16(m + 70), c.stripeField);
            // None of these specs sets a priority, so this is the spec's default.
            EXPECT_EQ(m[75], 8);  // high priority
            EXPECT_EQ(le16(m + 84), c.stripeSize2);
            EXPECT_EQ(le16(m + 86), c.mirror);
            for (size_t k = 0; k < c.spec.getChunkCount(); ++k) {
                // Every record lists all members, not just its own drive. Entries are 20 bytes
                // from offset 92, so entry 2 starts at 132. The range is stored as first and last
                // block, inclusive: 0 to 4095 for 4096 blocks.
                const uint8_t* member = m + 92 + 20 * k;
                EXPECT_EQ(le32(member + 4), kBlocks);
                EXPECT_EQ(le32(member + 8), 0u);
                EXPECT_EQ(le32(member + 12), kBlocks - 1);
                EXPECT_EQ(le16(member + 18), c.spec.getChunk(k).getDeviceID());
            }
        }
        // The members stay blocked; nothing is unblocked after a success.
        for (const std::string& op : sequence()) EXPECT_NE(op, "unblock");

        const std::vector<TarnBasicLogicalDrive*> drives = rebuiltDrives();
        ASSERT_EQ(drives.size(), 1u);
        EXPECT_EQ(drives[0]->getRaidLevel(), c.level);
        EXPECT_EQ(drives[0]->getUniqueID(), uniqueID);
        if (c.level != RAID_LEVEL_SIMPLE_VOLUME) {
            EXPECT_STREQ(drives[0]->getName(), "NewDrive");
        }
        // Gives the next case a fresh simulated machine, since the framework calls these once per
        // test. The SetUp() after the last case is matched by the framework's own TearDown().
        TearDown();
        SetUp();
    }
}

TEST_F(Creation, InitialisationBlocksInitialisesAndSetsThePriorityOfTheNewDrive) {
    // The priority code, 8 for high, 16 for medium and 64 for low, goes into byte 75 of the record
    // and, when initialisation is started, into byte 8 of a4. INIT_METHOD_NORMAL stops after the
    // cache command: no block of the new drive, no bf, no a4.
    const struct {
        int method;
        int priority;
        std::vector<std::string> tail;  // after the member list is defined
        uint8_t priorityCode;
    } cases[] = {
        {INIT_METHOD_QUICK, PRIORITY_MEDIUM, {"bc", "4c", "block", "bf", "a4"}, 16},
        {INIT_METHOD_CLEAR, PRIORITY_LOW, {"bc", "4c", "block", "bf", "a4"}, 64},
        {INIT_METHOD_NORMAL, PRIORITY_HIGH, {"bc", "4c"}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        start();
        LogicalDriveSpec spec = specOf(RAID_LEVEL_1, 1, {0, 1});
        spec.initMethod = c.method;
        spec.taskPriority = c.priority;
        spec.writeCache = LD_CACHE_ON;
        ASSERT_EQ(lib.createLogicalDrive(Addr(0), spec).getReturn(), 0);
        // Each member's record is read before it is overwritten, so that a failure could put it back.
        std::vector<std::string> expected = {"5a", "block", "block", "98", "99", "98", "99", "55"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(sequence(), expected);
        EXPECT_EQ(requests(0x99)[0].dataOut[75], c.priorityCode);
        const auto init = requests(0xBF);
        // Only the quick method has its request bytes checked, with bit 0 of byte 2 set; for the
        // other two the sequence above is the check.
        if (c.method == INIT_METHOD_QUICK) {
            ASSERT_EQ(init.size(), 1u);
            EXPECT_EQ(init[0].cdb(2) & 1, 1);
            EXPECT_EQ(requests(0xA4)[0].cdb(8), c.priorityCode);
        }
        // Write cache on: byte 2 bit 0 of the cache command.
        EXPECT_EQ(requests(0x4C).at(0).cdb(2) & 1, 1);
        TearDown();
        SetUp();
    }
}

// A step refused once the members are blocked takes back everything made before it, the logical drive
// itself once it exists: the members carry what they carried before and take host I/O again, and no
// logical drive is left behind.
TEST_F(Creation, AFailedStepUnblocksTheMembersAndNamesTheStep) {
    // Requests of a two-drive mirror up to the creation of the logical drive (bc): page read, both
    // members blocked, a read and a write of each record, then the member list (55). Faults that
    // strike earlier spell out their shorter sequence.
    const std::vector<std::string> made = {"5a", "block", "block", "98", "99", "98", "99", "55", "bc"};
    auto then = [&](std::initializer_list<std::string> rest) {
        std::vector<std::string> all = made;
        all.insert(all.end(), rest);
        return all;
    };
    // The undo runs backwards and covers only what was done: bb removes the logical drive if bc
    // succeeded, 99 puts back each record that was written, and both members are unblocked. A
    // refused first block still lets the second go out, and both are unblocked. The path in one
    // fault limits it to the new drive, so the member blocks pass and step 60 fails.
    const struct {
        const char* fault;
        int method;
        int32_t apiReturn;       // of a refusal before any controller change
        uint32_t unsignedReturn; // the failed step
        std::vector<std::string> expected;
    } cases[] = {
        {"fault kind=reject op=0xa0 b4=0 times=1", INIT_METHOD_NONE, 19, 0,
         {"5a", "block", "block", "unblock", "unblock"}},
        {"fault kind=reject op=0x99 times=1", INIT_METHOD_NONE, 0, 20,
         {"5a", "block", "block", "98", "99", "unblock", "unblock"}},
        {"fault kind=reject op=0x55", INIT_METHOD_NONE, 0, 30,
         {"5a", "block", "block", "98", "99", "98", "99", "55", "99", "99", "unblock", "unblock"}},
        {"fault kind=reject op=0xbc", INIT_METHOD_NONE, 0, 40, then({"99", "99", "unblock", "unblock"})},
        {"fault kind=reject op=0x4c", INIT_METHOD_NONE, 0, 50,
         then({"4c", "bb", "99", "99", "unblock", "unblock"})},
        {"fault kind=reject op=0xa0 b4=0 path=000100", INIT_METHOD_QUICK, 0, 60,
         then({"4c", "block", "bb", "99", "99", "unblock", "unblock"})},
        {"fault kind=reject op=0xbf", INIT_METHOD_CLEAR, 0, 61,
         then({"4c", "block", "bf", "bb", "99", "99", "unblock", "unblock"})},
        {"fault kind=reject op=0xa4", INIT_METHOD_QUICK, 0, 62,
         then({"4c", "block", "bf", "a4", "bb", "99", "99", "unblock", "unblock"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        start();
        machine.control(c.fault);
        LogicalDriveSpec spec = specOf(RAID_LEVEL_1, 1, {0, 1});
        spec.initMethod = c.method;
        spec.writeCache = LD_CACHE_ON;
        const Ret r = lib.createLogicalDrive(Addr(0), spec);
        // An apiReturn of 0 in the table marks a refusal by the controller, where the step number
        // is compared instead.
        if (c.apiReturn != 0) {
            EXPECT_EQ(r.getReturn(), -2);
            EXPECT_EQ(r.getAPIReturn(), c.apiReturn);
        } else {
            EXPECT_EQ(r.getReturn(), -5);  // the controller's refusal, passed on
            EXPECT_EQ(r.getUnsignedReturn(), c.unsignedReturn);
            EXPECT_EQ(r.getSignedReturn(), 0);  // everything was taken back
        }
        EXPECT_EQ(sequence(), c.expected);
        // Faults go before the rescan, so that one still armed cannot disturb it.
        machine.control("clearfaults");
        EXPECT_TRUE(rebuiltDrives().empty());
        // The drives started with empty records, so putting back the old content means all zeros.
        // All drives are looked at, not only the two members, and none may stay blocked.
        EXPECT_TRUE(machine.inspect([](auto& controllers) {
            for (auto& d : controllers.front().drives) {
                for (uint8_t b : d.record) {
                    if (b != 0) return false;
                }
                if (d.blocked) return false;
            }
            return true;
        }));
        TearDown();
        SetUp();
    }
}

TEST_F(Creation, ASimpleVolumeConfiguresItsDriveAndAFailureUnblocksIt) {
    start();
    // The drive exists once it is configured: a refused initialisation unconfigures it again.
    LogicalDriveSpec spec = specOf(RAID_LEVEL_SIMPLE_VOLUME, 1, {5});
    // A simple volume uses a single 4a where an array needs 55 and bc. With bf refused, the undo
    // sends 4a again to unconfigure, restores the record and unblocks the drive.
    spec.initMethod = INIT_METHOD_QUICK;
    machine.control("fault kind=reject op=0xbf");
    const Ret init = lib.createLogicalDrive(Addr(0), spec);
    EXPECT_EQ(init.getReturn(), -5);
    EXPECT_EQ(init.getUnsignedReturn(), 61u);
    EXPECT_EQ(sequence(),
              (std::vector<std::string>{"5a", "block", "98", "99", "4a", "block", "bf", "4a", "99", "unblock"}));
    ASSERT_EQ(requests(0x4A).size(), 2u);
    EXPECT_EQ(requests(0x4A)[0].cdb(2), 0);  // configure, then unconfigure
    EXPECT_EQ(requests(0x4A)[1].cdb(2), 1);
    machine.control("clearfaults");
    EXPECT_TRUE(rebuiltDrives().empty());

    machine.clearRequestLog();
    machine.control("fault kind=reject op=0x4a");
    const Ret r = lib.createLogicalDrive(Addr(0), specOf(RAID_LEVEL_SIMPLE_VOLUME, 1, {4}));
    // A refused configuration reports 30, the number an array reports for its member list. Nothing
    // was configured, so the undo has no second 4a.
    EXPECT_EQ(r.getUnsignedReturn(), 30u);
    EXPECT_EQ(sequence(), (std::vector<std::string>{"5a", "block", "98", "99", "4a", "99", "unblock"}));
}

TEST_F(Creation, ASimpleVolumeIsInitialisedOnItsDrivePath) {
    for (EnumInitMethod method : {INIT_METHOD_QUICK, INIT_METHOD_CLEAR}) {
        SCOPED_TRACE(int(method));
        start();
        LogicalDriveSpec spec = specOf(RAID_LEVEL_SIMPLE_VOLUME, 1, {5});
        spec.initMethod = method;
        const Ret r = lib.createLogicalDrive(Addr(0), spec);
        EXPECT_EQ(r.getReturn(), 0);
        // Both methods give the same opcodes. The second block comes after the configuration and
        // directly before bf; after a success neither is undone.
        EXPECT_EQ(sequence(), (std::vector<std::string>{"5a", "block", "98", "99", "4a", "block", "bf", "a4"}));
        TearDown();
        SetUp();
    }
}

TEST_F(Creation, AChunkThatEndsAtTheLastBlockOfItsDriveIsTaken) {
    start();
    LogicalDriveSpec spec = specOf(RAID_LEVEL_SIMPLE_VOLUME, 1, {});
    // 400 + 600 = 1000 is exactly the size of drive 6: the accepted neighbour of the refused chunk
    // that ends one block later.
    spec.addChunk(0, 6, 400, 600, 0, CHUNK_TYPE_NORMAL);
    ASSERT_EQ(createTarnLogicalDrive(adapter(), Addr(0), spec).getReturn(), 0);
    const std::vector<tarnsim::LogEntry> writes = requests(0x99);
    ASSERT_EQ(writes.size(), 1u);
    const uint8_t* member = writes[0].dataOut.data() + 92;
    EXPECT_EQ(le32(member + 8), 400u);
    EXPECT_EQ(le32(member + 12), 999u);
}

TEST_F(Creation, TheUniqueIDIsDrawnAfreshWhenAnotherLogicalDriveCarriesIt) {
    // The first draw after srand(11) is what the existing array carries: the next two values make the id.
    stor::seam::srand(11);
    // An id is the product of two successive draws, wrapped to 32 bits, so four values give the
    // first id and the one drawn after a collision.
    uint32_t r[4];
    for (uint32_t& v : r) v = static_cast<uint32_t>(stor::seam::rand());
    char line[128];
    // The existing array sits on drives 4 and 5, which leaves 0 and 1 free for the new mirror.
    snprintf(line, sizeof line, "array number=0 level=1 name=Old uniqueid=0x%X members=0:4,0:5\n", r[0] * r[1]);
    start(line);
    // Reading r moved the generator on, so it is seeded again, and only after start(), so that no
    // draw during the scan could shift the sequence.
    stor::seam::srand(11);
    ASSERT_EQ(createTarnLogicalDrive(adapter(), Addr(0), specOf(RAID_LEVEL_1, 1, {0, 1})).getReturn(), 0);
    EXPECT_EQ(le32(requests(0x99)[0].dataOut.data() + 36), r[2] * r[3]);
}

// The draw itself, over values the test chooses: collisions, the two reserved values, and the bound.
TEST(UniqueID, DrawsAfreshSkipsReservedValuesAndGivesUp) {
    // The one id the test's predicate reports as in use.
    constexpr uint32_t kTaken = 0x1234;
    // 0 and 0xFFFFFFFF are never handed out, even though the predicate calls them free. When no
    // value will do, the draw stops after kMaxUniqueIDDraws tries, returns false and leaves the id
    // 0.
    const struct {
        const char* name;
        std::vector<uint32_t> values;  // drawn in turn, the last one repeated
        bool found;
        uint32_t id;
        int draws;
    } cases[] = {
        {"first draw", {77}, true, 77, 1},
        {"collision then free", {kTaken, kTaken, 78}, true, 78, 3},
        {"no array and global spare are skipped", {0, 0xFFFFFFFF, 79}, true, 79, 3},
        {"always taken", {kTaken}, false, 0, tarncreate::kMaxUniqueIDDraws},
        {"always zero", {0}, false, 0, tarncreate::kMaxUniqueIDDraws},
        {"always all ones", {0xFFFFFFFF}, false, 0, tarncreate::kMaxUniqueIDDraws},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int draws = 0;
        const auto draw = [&] {
            // The index stays on the last value once the list is used up, so {kTaken} collides for
            // ever. With {kTaken, kTaken, 78} the third draw yields 78. A list must not be empty,
            // or size() - 1 would wrap.
            const size_t i = std::min(size_t(draws), c.values.size() - 1);
            ++draws;
            return c.values[i];
        };
        uint32_t id = 0;
        EXPECT_EQ(tarncreate::pickUniqueID(draw, [](uint32_t v) { return v == kTaken; }, id), c.found);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(draws, c.draws);
    }
}

TEST_F(Creation, OnlyTheFourLevelsReachTheControllerThroughTheController) {
    start();
    // The adapter's entry turns these levels away with -1 before the creation runs, so not even
    // the function page is read. Called directly, createTarnLogicalDrive answers RAID 5 with -2
    // and reason 2.
    for (EnumRaidLevel level : {RAID_LEVEL_5, RAID_LEVEL_1E, RAID_LEVEL_50, EnumRaidLevel(-1)}) {
        EXPECT_EQ(adapter().createLogicalDriveFromSpec(Addr(0), specOf(level, 16, {0, 1, 2})).getReturn(), -1);
    }
    EXPECT_TRUE(sequence().empty());
    // The library reaches the same entry by any address of the controller.
    const Ret r = lib.createLogicalDrive(Addr(0, Addr::kUnset, Addr::kUnset, 0, 1), specOf(RAID_LEVEL_0, 16, {}));
    EXPECT_EQ(r.getReturn(), -2);
    EXPECT_EQ(r.getAPIReturn(), 1);
}

}  // namespace
