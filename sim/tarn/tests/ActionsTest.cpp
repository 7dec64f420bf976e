// Block store, metadata records, action commands, tasks and events: the next pages show the change.
#include <gtest/gtest.h>

#include "sim/tarn/tests/Scenarios.h"
#include "sim/tarn/tests/Wire.h"

using namespace simtest;

namespace {

// Every test drives a simulated machine whose time comes from clock, so time stands still until a
// test adds to it. The lambda captures this, so a copied or moved Sim would leave the machine
// reading the old object's clock. clock is declared before m so that it has its value before the
// machine that reads it is built.
struct Sim {
    int64_t clock = 5000;
    tarnsim::Machine m{[this] { return clock; }};
    int port;
    Sim(const char* scenario, int p) : port(p) { m.load(scenario); }

    // Sends one command to the machine on this fixture's port. Tests pass dir 0 to read data, 1 to
    // send data or none, and 2 when a record goes out and an answer comes back in the same
    // command. A size of 0 marks the request as having no data, which differs from the default of
    // 2048 bytes even when out is empty.
    Answer cmd(std::vector<uint8_t> path, std::vector<uint8_t> cdb, uint8_t dir = 1,
               std::vector<uint8_t> out = {}, uint32_t size = 2048) {
        Request r;
        r.path = std::move(path);
        r.cdb = std::move(cdb);
        r.direction = dir;
        r.dataOut = std::move(out);
        r.dataSize = size;
        r.noData = size == 0;
        return send(m, port, r);
    }
    Answer page(std::vector<uint8_t> path, uint8_t b2, uint8_t b3 = 0) {
        return cmd(path, pageCdb(b2, b3), 0);
    }
    // (kind, first path byte after the controller's, unique id) of each object entry
    std::vector<std::tuple<int, std::vector<uint8_t>, uint32_t, uint16_t>> objects() {
        Answer a = page({0}, 0);
        std::vector<std::tuple<int, std::vector<uint8_t>, uint32_t, uint16_t>> out;
        // The loop starts at 2 because the first two entries of the page are not objects the tests
        // want. Entries are 108 bytes long after a 4-byte head, so the first one taken begins at 4
        // + 216 = 220.
        for (uint32_t i = 2; i < a.u(0, 2); ++i) {
            size_t e = 4 + 108 * i;
            // The raw buffer holds 684 bytes before the data, while the u and b accessors count
            // from the start of the data; mixing the two shifts the result by 684. The path length
            // sits at entry offset 4 and the path itself at offset 8.
            std::vector<uint8_t> p(a.buffer.begin() + 684 + long(e) + 8,
                                   a.buffer.begin() + 684 + long(e) + 8 + a.u(e + 4, 2));
            // The tuple order is kind, path, unique id, state; the tests pick the parts by index
            // or by structured binding, so a change of order here must be followed there.
            out.emplace_back(a.b(e + 60), p, a.u(e + 56, 4), uint16_t(a.u(e + 64, 2)));
        }
        return out;
    }
    // Reads the controller's event queue and so empties it by up to 16 events. The length in the
    // command, 0x0584 = 1412, is 4 bytes of head plus 16 events of 88 bytes. A test that expects
    // more than 16 events has to call this again, and events taken here are gone for later calls.
    std::vector<std::vector<uint8_t>> drainEvents() {
        std::vector<std::vector<uint8_t>> events;
        Answer a = cmd({0, 0}, {0x4D, 0, 0, 0, 0, 0, 0, 0x05, 0x84, 0, 0, 0}, 0, {}, 1412);
        EXPECT_TRUE(a.ok());
        for (uint32_t i = 0; i < a.u(0, 2); ++i)
            events.emplace_back(a.buffer.begin() + 684 + 4 + 88 * i,
                                a.buffer.begin() + 684 + 4 + 88 * (i + 1));
        return events;
    }
    // Key, additional code and the status byte 128 must all match in the same 88-byte event; a key
    // from one event and a code from another do not count.
    static bool hasEvent(const std::vector<std::vector<uint8_t>>& events, uint8_t key, uint8_t asc) {
        for (auto& e : events)
            if (e[58] == key && e[68] == asc && e[52] == 128) return true;
        return false;
    }
};

// Builds a metadata record with room for m member entries, which is separate from the member count
// stored in it. With m = 5 the size is 128 + 20 * 5 = 228, the length used in the commands
// throughout. The index at offset 60 stays 0, so callers that write the record to another slot's
// drive set it themselves. drives must not hold more pairs than m.
std::vector<uint8_t> record(size_t m, uint32_t uid, uint16_t members, bool mirror, const std::string& name,
                            const std::vector<std::pair<int, int>>& drives, uint32_t blocks) {
    std::vector<uint8_t> r(128 + 20 * m, 0);
    std::memcpy(r.data(), "CORVANE ARRAY", 13);
    r[16] = r[17] = 1;
    // The name field takes 16 bytes, from offset 20 up to the id at 36. A longer name is cut and a
    // shorter one stays padded with zeros.
    std::memcpy(r.data() + 20, name.data(), std::min<size_t>(16, name.size()));
    le(r, 36, 4, uid);
    // A mirror's capacity is that of one member, otherwise the members add up. The spare record
    // passes 0 members, so its capacity becomes 0 although its drive entry still carries the block
    // count.
    le(r, 44, 4, mirror ? blocks : blocks * members);
    le(r, 62, 2, members);
    le(r, 64, 2, 255);
    le(r, 66, 2, 63);
    r[75] = 16;
    le(r, 86, 2, mirror);
    for (size_t i = 0; i < drives.size(); ++i) {
        // Member entries are 20 bytes from offset 92. For member 1 that is 112, which puts its
        // drive id at 112 + 18 = 130. The first two bytes of an entry, the member state, stay 0
        // here; a failed member shows 1 there.
        size_t o = 92 + 20 * i;
        le(r, o + 4, 4, blocks);
        le(r, o + 8, 4, 0);
        le(r, o + 12, 4, blocks - 1);
        le(r, o + 16, 2, drives[i].first);
        le(r, o + 18, 2, drives[i].second);
    }
    return r;
}

std::vector<uint8_t> writeMetaCdb() { return {0x99, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0}; }
// The transfer length goes high byte first into bytes 7 and 8, so 228 becomes 0 and 228.
std::vector<uint8_t> readMetaCdb(size_t s) {
    return {0x98, 0, 1, 0, 0, 0, 0, uint8_t(s >> 8), uint8_t(s), 0};
}

}  // namespace

TEST(Store, BlocksReadBackAsWrittenAndStaySparse) {
    Sim s(kScsiScenario, 2);
    std::vector<uint8_t> mbr(512, 0);
    mbr[450] = 0x07;
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    // Builds a ten-byte SCSI read (0x28) or write (0x2A). The block address is sent high byte
    // first: 1999999 is 0x001E847F and goes out as 00 1E 84 7F. The block count uses just the low
    // byte of its field, so n stays below 256, and size has to be n * 512 to agree with it.
    auto rw = [&](uint8_t op, uint32_t lba, uint8_t n, std::vector<uint8_t> out, uint32_t size) {
        return s.cmd(
            drivePath(0, 2),
            {op, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0, n, 0},
            op == 0x2A ? 1 : 0, std::move(out), size);
    };
    EXPECT_TRUE(rw(0x2A, 0, 1, mbr, 512).ok());
    Answer back = rw(0x28, 0, 1, {}, 512);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.data(), mbr);
    // The drive has 2000000 blocks, so 1999999 is the last valid address and 2000000 the first
    // that is refused. Reading a block nobody wrote succeeds.
    EXPECT_TRUE(rw(0x28, 1999999, 1, {}, 512).ok());
    EXPECT_EQ(rw(0x28, 2000000, 1, {}, 512).asc, 0x21);
    // a write sent as data in is refused, and a zero block leaves the store sparse again
    EXPECT_EQ(s.cmd(drivePath(0, 2), {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, {}, 512).asc, 0x26);
    EXPECT_TRUE(rw(0x2A, 0, 1, std::vector<uint8_t>(512, 0), 512).ok());
    // An empty store shows two things: the zero block removed the entry for block 0, and the
    // earlier read of block 1999999 did not add one.
    EXPECT_EQ(s.m.inspect([](auto& cs) { return cs[0].drives[2].data.size(); }), 0u);
}

TEST(Store, MetadataRecordsOnDrivesAndTheArrayView) {
    Sim s(kScsiScenario, 2);
    // The length of a record with five member entries, 128 + 20 * 5. It is put into a one-byte
    // command field inside braces below, which compiles because it is a constant that fits in a
    // byte; a variable or a value above 255 would be rejected as narrowing.
    const size_t size = 228;
    // the scenario's mirror: each member carries the record with its own index
    Answer m1 = s.cmd(drivePath(0, 1), readMetaCdb(size), 0, {}, size);
    ASSERT_TRUE(m1.ok());
    EXPECT_EQ(std::string(m1.buffer.begin() + 684, m1.buffer.begin() + 684 + 13), "CORVANE ARRAY");
    EXPECT_EQ(m1.u(36, 4), 0xABCD0001u);
    EXPECT_EQ(m1.u(60, 2), 1u);
    EXPECT_EQ(m1.u(62, 2), 2u);
    EXPECT_EQ(m1.u(86, 2), 1u);
    // a record written to a member with the array's id becomes the array's record (index 0 there)
    auto rec = record(5, 0xABCD0001, 2, true, "Renamed", {{0, 0}, {0, 1}}, 1000000 - 64 - 2048);
    // Drive 1 fills slot 1 of the mirror, so the record written to it carries index 1. The array's
    // own view is expected to answer with index 0 all the same.
    le(rec, 60, 2, 1);
    // The record takes 228 bytes and the write command sends a whole 512-byte area, so the rest is
    // zero padding.
    std::vector<uint8_t> area(512, 0);
    std::copy(rec.begin(), rec.end(), area.begin());
    EXPECT_TRUE(s.cmd(drivePath(0, 1), writeMetaCdb(), 1, area, 512).ok());
    Answer arr = s.cmd(arrayPath(0), {0x5A, 0, 1, 0, 0, 0, 0, 0, size, 0}, 0, {}, size);
    ASSERT_TRUE(arr.ok());
    EXPECT_EQ(std::string(arr.buffer.begin() + 684 + 20, arr.buffer.begin() + 684 + 27), "Renamed");
    EXPECT_EQ(arr.u(60, 2), 0u);
    // a zeroed record on a member leaves the array's record alone; a short data area is refused
    EXPECT_TRUE(s.cmd(drivePath(0, 0), writeMetaCdb(), 1, std::vector<uint8_t>(512, 0), 512).ok());
    // The id still comes from the array although member 0 now holds a zeroed record, so the
    // array's record is not simply read back from its first member.
    EXPECT_EQ(s.cmd(arrayPath(0), {0x5A, 0, 1, 0, 0, 0, 0, 0, size, 0}, 0, {}, size).u(36, 4), 0xABCD0001u);
    EXPECT_EQ(s.cmd(drivePath(0, 0), writeMetaCdb(), 1, std::vector<uint8_t>(100, 0), 100).asc, 0x24);
    // The drive's own record does read back as zeros, in contrast to the array's view checked
    // above.
    EXPECT_EQ(s.cmd(drivePath(0, 0), readMetaCdb(size), 0, {}, size).u(36, 4), 0u);
}

// Follows the host's order: block each drive and write its record, send the definition to the
// first drive to get the path of the new array, then create the array at that path with a table of
// members.
TEST(Actions, CreateAMirrorTheWayTheHostDoes) {
    Sim s(kSataScenario, 0);
    const uint32_t blocks = 400000;
    auto rec = record(5, 0x77, 2, true, "NewMirror", {{0, 0}, {0, 1}}, blocks);
    std::vector<uint8_t> area(512, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(s.cmd(drivePath(0, i), {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}, 0).ok());
        // Each member's copy of the record differs just in this index, which names the slot the
        // drive fills.
        le(rec, 60, 2, i);
        std::copy(rec.begin(), rec.end(), area.begin());
        EXPECT_TRUE(s.cmd(drivePath(0, i), writeMetaCdb(), 1, area, 512).ok());
    }
    // The loop left index 1 in the record, and the definition that follows is sent to drive 0, so
    // the index goes back to 0.
    le(rec, 60, 2, 0);
    // Direction 2 is used because the record goes out and the path of the new array comes back in
    // the same command.
    Answer def = s.cmd(drivePath(0, 0), {0x55, 0, 0, 0, 0, 0, 0, 0, 228, 0}, 2, rec, 228);
    ASSERT_TRUE(def.ok());
    ASSERT_EQ(def.u(0, 2), 2u);
    // The answer holds a two-byte path length, then the path from offset 4 without the
    // controller's byte. That byte is put in front here, as the following command needs the full
    // path.
    std::vector<uint8_t> ld = {0, def.b(4), def.b(5)};
    EXPECT_EQ(ld[1], 1);
    // The member table has a 4-byte head with the count, then 60-byte rows: path length at 0, path
    // at 4, first block at 52, last block at 56. Room for five rows is sent although two are
    // filled. Row 1 starts at 64, and with 400000 blocks each row ends at block 399999.
    std::vector<uint8_t> members(4 + 60 * 5, 0);
    le(members, 0, 2, 2);
    for (int i = 0; i < 2; ++i) {
        auto p = drivePath(0, i);
        le(members, 4 + 60 * i, 2, p.size());
        std::copy(p.begin(), p.end(), members.begin() + 4 + 60 * i + 4);
        le(members, 4 + 60 * i + 52, 4, 0);
        le(members, 4 + 60 * i + 56, 4, blocks - 1);
    }
    ASSERT_TRUE(s.cmd(ld, {0xBC, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, members, uint32_t(members.size())).ok());
    auto objs = s.objects();
    // drive 2 (the simple volume) stays, drives 0 and 1 are gone into the new RAID 1 array
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_EQ(std::get<0>(objs[1]), 3);
    // The entry's path lacks the controller's byte, so it is compared with 1 and the number that
    // the definition returned.
    EXPECT_EQ(std::get<1>(objs[1]), (std::vector<uint8_t>{1, ld[2]}));
    EXPECT_EQ(std::get<2>(objs[1]), 0x77u);
    auto events = s.drainEvents();
    EXPECT_TRUE(Sim::hasEvent(events, 5, 5));  // NowMember
    // a second array over a drive already in use is refused
    s.cmd(drivePath(0, 0), {0x55, 0, 0, 0, 0, 0, 0, 0, 228, 0}, 2, rec, 228);
    EXPECT_EQ(s.cmd({0, 1, 1}, {0xBC, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, members, uint32_t(members.size())).asc,
              0x26);
}

TEST(Actions, SparesSingleDrivesAndFailures) {
    Sim s(kScsiScenario, 2);
    // The id 0xFFFFFFFF makes this a global spare, not bound to one array, and a spare belongs to
    // no array, hence 0 members.
    auto spare = record(5, 0xFFFFFFFF, 0, false, "GlobalSpare", {{0, 2}}, 2000000);
    // The steps run in order on one machine and each relies on the state the previous one left: a
    // spare can be deleted because it was made, and the second attempt at each fails because the
    // first worked. Status 0 is success and 2 is a check condition. Reordering the rows changes
    // the expected values.
    struct Step {
        const char* name;
        std::vector<uint8_t> path;
        std::vector<uint8_t> cdb;
        std::vector<uint8_t> out;
        uint32_t size;
        uint16_t status;
        int expectKind;  // kind of drive 2's entry afterwards, -1 = not listed
    } steps[] = {
        {"make global spare", drivePath(0, 2), {0xBD, 1, 0, 0, 0, 0, 0, 0, 228, 0, 0, 0}, spare, 228, 0, 7},
        {"make spare twice", drivePath(0, 2), {0xBD, 1, 0, 0, 0, 0, 0, 0, 228, 0, 0, 0}, spare, 228, 2, 7},
        {"delete spare", drivePath(0, 2), {0xBD, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0, 0, 1},
        {"delete spare again", drivePath(0, 2), {0xBD, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0, 2, 1},
        {"configure single", drivePath(0, 2), {0x4A, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 2048, 0, 1},
        {"unconfigure single", drivePath(0, 2), {0x4A, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {}, 2048, 0, 1},
        {"fail drive", drivePath(0, 2), {0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0, 0, -1},
    };
    for (auto& st : steps) {
        Answer a = s.cmd(st.path, st.cdb, 1, st.out, st.size);
        EXPECT_EQ(a.status, st.status) << st.name;
        // The value -1 survives the search when the drive has no entry, which is what the last
        // step expects once the drive has failed.
        int kind = -1;
        for (auto& [k, p, uid, state] : s.objects())
            if (p == std::vector<uint8_t>{0, 0, 0, 2}) kind = k;
        EXPECT_EQ(kind, st.expectKind) << st.name;
    }
    auto events = s.drainEvents();
    EXPECT_TRUE(Sim::hasEvent(events, 2, 3));    // NowSpare
    EXPECT_TRUE(Sim::hasEvent(events, 3, 130));  // DeviceFailed
}

TEST(Actions, FailedMemberIsRebuiltByATaskOnTheClock) {
    // Automatic rebuilding is turned off so that the array stays critical after the failure and
    // the rebuild checked below is the one started by the recreate command.
    std::string scenario = std::string(kScsiScenario) + "limits autorebuild=0\n";
    Sim s(scenario.c_str(), 2);
    // fail member 1 through its member path
    ASSERT_TRUE(s.cmd({0, 1, 0, 1}, {0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}, 0).ok());
    EXPECT_EQ(std::get<3>(s.objects().back()), 2);  // critical
    // The array's page 0 gives the running task's code at 0, its priority at 1, the total at 4 and
    // the progress at 8. Member states follow from offset 20, two bytes each, so member 1 is at
    // 22.
    Answer fp = s.page(arrayPath(0), 0);
    EXPECT_EQ(fp.u(20 + 2, 2), 1u);
    Answer rec = s.cmd(arrayPath(0), {0x5A, 0, 1, 0, 0, 0, 0, 0, 228, 0}, 0, {}, 228);
    EXPECT_EQ(rec.u(92 + 20, 2), 1u);
    // recreate: a rebuild task runs, member 1 reports 3 and the record carries the rebuild marker
    ASSERT_TRUE(s.cmd({0, 1, 0, 1}, {0xBB, 4, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}, 2048).ok());
    // Progress follows the clock alone. After 50 the rebuild must be strictly between nothing and
    // the total, and after another 60, 110 in all, it must be finished; a change to task speed has
    // to keep to these two bounds.
    s.clock += 50;
    fp = s.page(arrayPath(0), 0);
    EXPECT_EQ(fp.b(0), 2);
    EXPECT_EQ(fp.u(20 + 2, 2), 3u);
    EXPECT_GT(fp.u(8, 4), 0u);
    EXPECT_LT(fp.u(8, 4), fp.u(4, 4));
    // Offset 73 of the array's record holds the rebuild marker while the task runs.
    EXPECT_EQ(s.cmd(arrayPath(0), {0x5A, 0, 1, 0, 0, 0, 0, 0, 228, 0}, 0, {}, 228).b(73), 2);
    s.clock += 60;
    fp = s.page(arrayPath(0), 0);
    EXPECT_EQ(fp.b(0), 0);
    EXPECT_EQ(fp.u(20 + 2, 2), 0u);
    EXPECT_EQ(std::get<3>(s.objects().back()), 0);
    auto events = s.drainEvents();
    EXPECT_TRUE(Sim::hasEvent(events, 6, 16));  // RecreateStarted
    EXPECT_TRUE(Sim::hasEvent(events, 6, 17));  // RecreateCompleted
}

TEST(Actions, RecreateOnADrivePathFollowsTheDriveIntoItsSlot) {
    // Recreate sent to a drive's own path acts on the member slot that drive fills at the time: each step
    // moves drives between slots and checks every drive's answer right after the move.
    std::string scenario = std::string(kScsiScenario) + "limits autorebuild=0\n";
    Sim s(scenario.c_str(), 2);
    const std::vector<uint8_t> recreate = {0xBB, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    auto recreateOn = [&](int id) { return s.cmd(drivePath(0, id), recreate, 1, {}, 2048); };
    // The two codes tell the cases apart: 0x20 when the drive fills no slot, 0x2C when it fills
    // one whose member is in working order.
    EXPECT_EQ(recreateOn(2).asc, 0x20);  // a free drive has no slot
    EXPECT_EQ(recreateOn(1).asc, 0x2C);  // a working member needs no recreate
    ASSERT_TRUE(s.cmd(drivePath(0, 1), {0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}, 0).ok());
    // drive 2 replaces the failed drive 1 in slot 1
    std::vector<uint8_t> replacement(60, 0);
    const auto p = drivePath(0, 2);
    // The replacement is a single row laid out like those of the member table used for creating an
    // array, with the block range left at zero.
    le(replacement, 0, 2, p.size());
    std::copy(p.begin(), p.end(), replacement.begin() + 4);
    // This goes to the slot's path, not to a drive's, because the failed drive is being swapped
    // out of that slot. The new drive is named in the data.
    ASSERT_TRUE(s.cmd({0, 1, 0, 1}, {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, replacement, 60).ok());
    EXPECT_EQ(recreateOn(2).status, 0);  // now slot 1's drive: the rebuild starts
    EXPECT_EQ(s.page(arrayPath(0), 0).u(20 + 2, 2), 3u);
    EXPECT_EQ(recreateOn(1).asc, 0x20);  // out of the array
    // The delete is accepted while the rebuild of slot 1 is still running, as the clock has not
    // moved since it started.
    ASSERT_TRUE(s.cmd(arrayPath(0), {0xBB, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}, 2048).ok());
    for (int id : {0, 2}) EXPECT_EQ(recreateOn(id).asc, 0x20) << id;  // the array is gone
}

TEST(Actions, AutomaticRebuildTakesASpareIntoTheLostSlot) {
    // Each case loses member 1 and then looks at who fills slot 1. State 3 is a member being
    // rebuilt, 1 a failed one that stayed in place. In the dedicated case drive 5 is bound to the
    // array's id and must win over global spare 3, although its id is higher.
    struct Case {
        const char* name;
        std::string extra;     // scenario lines added
        bool pull;             // pull member 1 instead of failing it
        int expectDrive;       // drive id in slot 1 afterwards
        uint16_t expectState;  // slot 1's member state
    } cases[] = {
        {"global spare", "limits autospare=1\n", false, 3, 3},
        {"dedicated before global", "limits autospare=1\ndrive id=5 blocks=2000000 spare=0xABCD0001\n", true,
         5, 3},
        {"spare too small", "limits autospare=1\n", false, 1, 1},
        {"switched off", "", false, 1, 1},
    };
    for (auto& c : cases) {
        std::string scenario = kScsiScenario + c.extra;
        // The replaced text is exactly 19 characters long, so the rest of the scenario line stays
        // as it was. If the scenario's text for drive 3 changes, find returns npos and replace
        // throws, which stops the test instead of letting it run with the big spare.
        if (std::string(c.name) == "spare too small")
            scenario.replace(scenario.find("id=3 blocks=2000000"), 19, "id=3 blocks=20000");
        Sim s(scenario.c_str(), 2);
        std::string err;
        ASSERT_TRUE(
            s.m.setPresence(2, 0, 1, c.pull ? tarnsim::Presence::Pulled : tarnsim::Presence::Failed, err));
        Answer rec = s.cmd(arrayPath(0), {0x5A, 0, 1, 0, 0, 0, 0, 0, 228, 0}, 0, {}, 228);
        // Offset 130 is the drive id in member 1's entry: 92 for the first entry, 20 to skip it
        // and 18 within the entry.
        EXPECT_EQ(rec.u(92 + 20 + 18, 2), uint32_t(c.expectDrive)) << c.name;
        EXPECT_EQ(s.page(arrayPath(0), 0).u(22, 2), c.expectState) << c.name;
        if (c.expectState == 3) {
            // the new member carries the array's record with its own index, and is no longer a spare
            Answer own = s.cmd(drivePath(0, c.expectDrive), {0x98, 0, 1, 0, 0, 0, 0, 0, 228, 0}, 0, {}, 228);
            EXPECT_EQ(own.u(36, 4), 0xABCD0001u) << c.name;
            EXPECT_EQ(own.u(60, 2), 1u) << c.name;
            for (auto& [k, p, uid, state] : s.objects())
                EXPECT_NE(p, (std::vector<uint8_t>{0, 0, 0, uint8_t(c.expectDrive)})) << c.name;
            EXPECT_TRUE(Sim::hasEvent(s.drainEvents(), 9, 5)) << c.name;
        }
    }
}

TEST(Actions, TasksAbortUnlessStuck) {
    // The code is the one shown at offset 0 of the array's page while the task runs: 1 for a
    // verify and 3 for a clear. stuck marks the case where the task must outlive the abort.
    struct Case {
        const char* name;
        std::vector<uint8_t> cdb;
        uint8_t code;
        bool stuck;
    } cases[] = {
        {"verify", {0xBB, 5, 3, 0, 0, 0, 0, 0, 0, 0}, 1, false},
        {"clear", {0xBF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, false},
        {"stuck verify", {0xBB, 5, 1, 0, 0, 0, 0, 0, 0, 0}, 1, true},
    };
    for (auto& c : cases) {
        Sim s(kScsiScenario, 2);
        std::string err;
        if (c.stuck) {
            ASSERT_TRUE(s.m.makeStuck(2, 0, err)) << err;
        }
        ASSERT_TRUE(s.cmd(arrayPath(0), c.cdb, 1, {}, 2048).ok()) << c.name;
        EXPECT_EQ(s.page(arrayPath(0), 0).b(0), c.code) << c.name;
        EXPECT_EQ(s.cmd(arrayPath(0), c.cdb, 1, {}, 2048).asc, 0x2C) << c.name;  // busy
        ASSERT_TRUE(s.cmd(arrayPath(0), {0xA4, 0x19, 0, 0, 0, 0, 0, 0, 8, 0}, 1, {}, 2048).ok());
        EXPECT_EQ(s.page(arrayPath(0), 0).b(1), 8) << c.name;
        // The abort command itself is answered with success in the stuck case too, so the
        // difference shows in the task code read afterwards and not in the status.
        ASSERT_TRUE(s.cmd(arrayPath(0), {0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}, 2048).ok());
        s.clock += 1000;
        EXPECT_EQ(s.page(arrayPath(0), 0).b(0), c.stuck ? c.code : 0) << c.name;
    }
    // A quick clear, selected by byte 2, is over when the command returns: the clock has not moved
    // and no task is shown.
    Sim quick(kScsiScenario, 2);
    ASSERT_TRUE(quick.cmd(arrayPath(0), {0xBF, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}, 2048).ok());
    EXPECT_EQ(quick.page(arrayPath(0), 0).b(0), 0);
}

// Creating a simple volume with initialisation: the host writes the record, blocks the drive, configures it
// as a simple volume, then sends block, initialise and set priority to the volume's path, the drive's own.
struct SimpleVolume : Sim {
    // Smaller than the 2000000 blocks of drive 2, so a clear that ran over the whole drive instead
    // of the record's data size would show a different total.
    static constexpr uint32_t kDataSize = 1500000;
    SimpleVolume() : Sim(kScsiScenario, 2) {
        auto rec = record(5, 0x77007700, 1, false, "Volume", {{0, 2}}, kDataSize);
        EXPECT_TRUE(cmd(drivePath(0, 2), {0x99, 0, 0, 0, 0, 0, 0, 0, 228, 0}, 1, rec, 228).ok());
        EXPECT_TRUE(cmd(drivePath(0, 2), {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}, 0).ok());
        EXPECT_TRUE(cmd(drivePath(0, 2), {0x4A, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}, 2048).ok());
        // Empties the queue of what the setup caused, so the first event a test reads belongs to
        // its own commands.
        drainEvents();
    }
    Answer initialise(bool quick) {
        return cmd(drivePath(0, 2), {0xBF, 0, uint8_t(quick), 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}, 2048);
    }
    Answer priority(uint8_t code) {
        return cmd(drivePath(0, 2), {0xA4, 0x19, 0, 0, 0, 0, 0, 0, code, 0}, 1, {}, 2048);
    }
    // sub-state code of the volume's configuration entry
    uint32_t subState() {
        Answer a = page({0}, 0);
        // Walks the same 108-byte entries as objects(), and takes the one with a four-byte path
        // ending in drive id 2.
        for (uint32_t i = 2; i < a.u(0, 2); ++i)
            if (a.u(4 + 108 * i + 4, 2) == 4 && a.b(4 + 108 * i + 8 + 3) == 2)
                return a.u(4 + 108 * i + 66, 2);
        ADD_FAILURE() << "no entry for the volume";
        // Matches neither of the values the tests expect, 0 and 2, so the caller's comparison
        // fails as well.
        return 0xFFFF;
    }
    uint8_t runningTask() {
        // Looks at the model directly instead of asking through a page, which also works once the
        // drive is pulled and no longer answers commands.
        return m.inspect([](auto& cs) { return cs[0].drives[2].volumeTask.code; });
    }
};

TEST(Actions, SimpleVolumeTakesTheHostsInitialisation) {
    struct Case {
        const char* name;
        bool quick;
        uint8_t priority;
    } cases[] = {{"clear", false, 8}, {"clear at low priority", false, 64}, {"quick", true, 16}};
    for (auto& c : cases) {
        SimpleVolume s;
        // The constructor already blocked the drive; the host blocks it again through the volume's
        // path, and that must be accepted on a configured volume.
        ASSERT_TRUE(s.cmd(drivePath(0, 2), {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}, 0).ok()) << c.name;
        ASSERT_TRUE(s.initialise(c.quick).ok()) << c.name;
        ASSERT_TRUE(s.priority(c.priority).ok()) << c.name;
        Answer fp = s.page(drivePath(0, 2), 0);
        if (c.quick) {
            EXPECT_EQ(fp.b(0), 0) << c.name;
            EXPECT_EQ(s.subState(), 0u) << c.name;
        } else {
            // a clear over the record's data size, clearing in the configuration entry, busy meanwhile
            EXPECT_EQ(fp.b(0), 3) << c.name;
            EXPECT_EQ(fp.b(1), c.priority) << c.name;
            EXPECT_EQ(fp.u(4, 4), SimpleVolume::kDataSize) << c.name;
            EXPECT_EQ(s.subState(), 2u) << c.name;
            // While the clear runs both kinds of initialisation are refused, the quick one
            // included, and the running task keeps its progress.
            EXPECT_EQ(s.initialise(false).asc, 0x2C) << c.name;
            EXPECT_EQ(s.initialise(true).asc, 0x2C) << c.name;
            s.clock += 50;
            fp = s.page(drivePath(0, 2), 0);
            EXPECT_EQ(fp.b(0), 3) << c.name;
            EXPECT_GT(fp.u(8, 4), 0u) << c.name;
            EXPECT_LT(fp.u(8, 4), SimpleVolume::kDataSize) << c.name;
            // The time limits are the same at priority 8 and 64: still running after 50, finished
            // after 110.
            s.clock += 60;
            EXPECT_EQ(s.page(drivePath(0, 2), 0).b(0), 0) << c.name;
            EXPECT_EQ(s.subState(), 0u) << c.name;
            EXPECT_TRUE(s.initialise(true).ok()) << c.name;  // free again
        }
        auto events = s.drainEvents();
        // Both events are expected in the quick case as well, even though its page showed no task.
        EXPECT_TRUE(Sim::hasEvent(events, 6, 25)) << c.name;
        EXPECT_TRUE(Sim::hasEvent(events, 6, 26)) << c.name;
        EXPECT_EQ(events.front()[0], 4) << c.name;  // on the volume's (drive's) path
        EXPECT_EQ(events.front()[4 + 3], 2) << c.name;
    }
}

TEST(Actions, SimpleVolumeClearEndsWithTheVolume) {
    // the clear stops when the host aborts it, deletes the volume (it does not abort first) or the drive
    // goes; a stuck clear ignores the abort only
    struct Case {
        const char* name;
        std::vector<uint8_t> cdb;  // sent to the volume; none: the drive is pulled
        bool stuck;
        bool expectRunning;
    } cases[] = {
        {"abort", {0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false},
        {"stuck abort", {0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, true},
        {"unconfigure", {0x4A, 0, 1, 0, 0, 0, 0, 0, 0, 0}, false, false},
        {"stuck unconfigure", {0x4A, 0, 1, 0, 0, 0, 0, 0, 0, 0}, true, false},
        {"fail", {0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false},
        {"pull", {}, false, false},
    };
    for (auto& c : cases) {
        SimpleVolume s;
        ASSERT_TRUE(s.initialise(false).ok()) << c.name;
        // Sets the flag in the model itself, because the task belongs to the drive and not to an
        // array. It has to come after initialise, which starts the task being marked.
        if (c.stuck) s.m.inspect([](auto& cs) { return cs[0].drives[2].volumeTask.stuck = true; });
        if (c.cdb.empty()) {
            std::string e;
            EXPECT_TRUE(s.m.setPresence(2, 0, 2, tarnsim::Presence::Pulled, e)) << e;
        } else {
            EXPECT_TRUE(s.cmd(drivePath(0, 2), c.cdb, 1, {}, 2048).ok()) << c.name;
        }
        EXPECT_EQ(s.runningTask(), c.expectRunning ? 3 : 0) << c.name;
        // The aborted event must appear exactly when the task ended, so the stuck abort is also
        // checked for not reporting it.
        EXPECT_EQ(Sim::hasEvent(s.drainEvents(), 6, 15), !c.expectRunning) << c.name;  // ZeroDeviceAborted
        // A long wait shows that a stopped clear does not come back and that a stuck one does not
        // finish by itself.
        s.clock += 1000;
        EXPECT_EQ(s.runningTask(), c.expectRunning ? 3 : 0) << c.name;
    }
}

TEST(Actions, VolumeCommandsNeedASimpleVolume) {
    struct Case {
        const char* name;
        std::vector<uint8_t> path;
        std::vector<uint8_t> cdb;
        uint8_t asc;
    } cases[] = {
        {"initialise a spare", drivePath(0, 3), {0xBF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x2C},
        {"initialise a mirror member", {0, 1, 0, 1}, {0xBF, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x2C},
        {"priority on a spare", drivePath(0, 3), {0xA4, 0x19, 0, 0, 0, 0, 0, 0, 8, 0}, 0x2C},
        {"abort on a spare", drivePath(0, 3), {0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x2C},
        {"unknown priority code", drivePath(0, 2), {0xA4, 0x19, 0, 0, 0, 0, 0, 0, 7, 0}, 0x24},
        {"priority without its page code", drivePath(0, 2), {0xA4, 0x18, 0, 0, 0, 0, 0, 0, 8, 0}, 0x24},
    };
    for (auto& c : cases) {
        // The volume is set up on drive 2 with no task running. The rows aimed at drive 3 or the
        // mirror member fail for what they address, while those aimed at the volume itself fail
        // for the values in the command.
        SimpleVolume s;
        Answer a = s.cmd(c.path, c.cdb, 1, {}, 2048);
        EXPECT_EQ(a.status, 2) << c.name;
        EXPECT_EQ(a.key, 5) << c.name;
        EXPECT_EQ(a.asc, c.asc) << c.name;
        EXPECT_EQ(s.runningTask(), 0) << c.name;
    }
    // a failed simple volume cannot be cleared
    SimpleVolume failed;
    ASSERT_TRUE(failed.cmd(drivePath(0, 2), {0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}, 0).ok());
    EXPECT_EQ(failed.initialise(false).asc, 0x2C);
}

TEST(Actions, SimpleVolumeClearSurvivesTheStateFile) {
    SimpleVolume s;
    ASSERT_TRUE(s.initialise(false).ok());
    ASSERT_TRUE(s.priority(64).ok());
    s.clock += 30;
    uint32_t done = s.page(drivePath(0, 2), 0).u(8, 4);
    ASSERT_GT(done, 0u);
    std::string state = s.m.save();
    // The second machine reads the same clock as the first, so the saved progress is compared at
    // the same instant; any time in between would move it. The lambda refers to s, which must
    // outlive this machine.
    tarnsim::Machine again{[&] { return s.clock; }};
    again.load(state);
    Request r;
    r.path = drivePath(0, 2);
    r.cdb = pageCdb(0, 0);
    r.direction = 0;
    r.dataSize = 2048;
    Answer fp = send(again, 2, r);
    EXPECT_EQ(fp.b(0), 3);
    EXPECT_EQ(fp.b(1), 64);
    EXPECT_EQ(fp.u(4, 4), SimpleVolume::kDataSize);
    EXPECT_EQ(fp.u(8, 4), done);
    // Saving again must give the same text, so what load reads covers everything save writes for
    // this state.
    EXPECT_EQ(again.save(), state);
    // only a simple volume runs a task of its own, and only a clear
    for (const char* bad : {"drive channel=0 id=0 blocks=1000 task=clear\n",
                            "drive channel=0 id=0 blocks=1000 single=1 task=verify\n"}) {
        tarnsim::Machine m{[] { return int64_t(0); }};
        EXPECT_THROW(m.load(std::string("controller port=2 driver=tarnraid interface=scsi\n") + bad),
                     tarnsim::ScenarioError)
            << bad;
    }
}

TEST(Actions, DeleteFreesTheMembers) {
    Sim s(kSasScenario, 5);
    ASSERT_TRUE(s.cmd({0, 1, 2}, {0xBB, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}, 2048).ok());
    // The deleted array has no entry left, and its members come back as plain drives of kind 1.
    auto objs = s.objects();
    ASSERT_EQ(objs.size(), 4u);
    for (auto& o : objs) EXPECT_EQ(std::get<0>(o), 1);
    EXPECT_EQ(s.page({0, 1, 2}, 0).asc, 0x25);
}

TEST(Events, QueueDrainsSixteenAtATimeAndTestsCanAdd) {
    Sim s(kScsiScenario, 2);
    std::string err;
    // Twenty events need two reads, 16 and then 4, and a third read on an empty queue succeeds
    // with none.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(
            s.m.addEvent(2, tarnsim::parseEvent("path=0100 status=128 qual=7 key=6 asc=22 lba=4660"), err));
    auto first = s.drainEvents();
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(first[0][0], 2);  // path length
    EXPECT_EQ(first[0][4], 1);
    EXPECT_EQ(first[0][53], 7);
    // The block address 4660 is 0x1234 and is stored high byte first, so its low two bytes are
    // 0x12 and 0x34.
    EXPECT_EQ(first[0][61], 0x12);
    EXPECT_EQ(first[0][62], 0x34);
    EXPECT_EQ(s.drainEvents().size(), 4u);
    EXPECT_EQ(s.drainEvents().size(), 0u);
    EXPECT_THROW(tarnsim::parseEvent("path=zz"), tarnsim::ScenarioError);
}

// A request sent many times alike fails at the sending the fault names, and from then on as often as asked.
TEST(Faults, AfterLetsTheFirstMatchingRequestsThrough) {
    Sim s(kScsiScenario, 2);
    EXPECT_EQ(s.m.control("fault kind=reject port=2 op=0x5a b2=3 after=2 times=2"), "ok\n");
    EXPECT_EQ(s.m.control("fault kind=ioctl port=2 op=0x5a b2=3 after=5 error=1117"), "ok\n");
    // The first fault skips sendings 0 and 1 and rejects 2 and 3. The second skips five and hits
    // sending 5, which works out only if it also counts the sendings the first fault answered.
    // Without times a fault acts once, so sending 6 passes.
    const int expected[] = {0, 0, 2, 2, 0, -1, 0};  // status per sending; -1 the failed IOCTL
    for (size_t i = 0; i < std::size(expected); ++i) {
        Answer a = s.page({0}, 3);
        if (expected[i] < 0) {
            EXPECT_EQ(a.error, 1117u) << "sending " << i;
        } else {
            EXPECT_EQ(a.error, 0u) << "sending " << i;
            EXPECT_EQ(a.status, expected[i]) << "sending " << i;
        }
    }
}

TEST(Faults, RejectFailIoctlAndFailOpenAsInjected) {
    std::string scenario = std::string(kScsiScenario) + "limits autorebuild=0\n";
    Sim s(scenario.c_str(), 2);
    tarnsim::Fault reject;
    reject.match.opcode = 0x5A;
    // Pairs of command byte index and value: byte 2 must be 3. Together with the opcode this
    // limits the fault to one page, so other page reads do not use it up.
    reject.match.cdbBytes = {{2, 3}};
    reject.status = 2;
    reject.key = 4;
    reject.asc = 0x44;
    s.m.addFault(reject);
    tarnsim::Fault ioctl;
    ioctl.kind = tarnsim::Fault::IoctlError;
    // Matches on the path alone, so any command to drive 2 is hit. The two sendings below use up
    // times, and the third goes through.
    ioctl.match.path = drivePath(0, 2);
    ioctl.error = 1117;
    ioctl.times = 2;
    s.m.addFault(ioctl);
    tarnsim::Fault open;
    open.kind = tarnsim::Fault::OpenError;
    open.error = 5;
    s.m.addFault(open);

    Answer a = s.page({0}, 3);
    EXPECT_EQ(a.status, 2);
    EXPECT_EQ(a.key, 4);
    EXPECT_EQ(a.asc, 0x44);
    EXPECT_TRUE(s.page({0}, 3).ok());  // once only
    EXPECT_EQ(s.cmd(drivePath(0, 2), {0, 0, 0, 0, 0, 0}, 1, {}, 0).error, 1117u);
    EXPECT_EQ(s.cmd(drivePath(0, 2), {0, 0, 0, 0, 0, 0}, 1, {}, 0).error, 1117u);
    EXPECT_TRUE(s.cmd(drivePath(0, 2), {0, 0, 0, 0, 0, 0}, 1, {}, 0).ok());
    EXPECT_EQ(s.m.open(2), 5u);
    EXPECT_EQ(s.m.open(2), 0u);
    // a pulled drive answers nothing; its array loses a member
    std::string err;
    ASSERT_TRUE(s.m.setPresence(2, 0, 1, tarnsim::Presence::Pulled, err));
    EXPECT_EQ(s.cmd(drivePath(0, 1), {0, 0, 0, 0, 0, 0}, 1, {}, 0).asc, 0x25);
    // A pulled member shows state 2, unlike a failed one, which shows 1.
    EXPECT_EQ(s.page(arrayPath(0), 0).u(22, 2), 2u);
    EXPECT_EQ(s.page({0}, 1).u(0, 2), 3u);
    auto log = s.m.requestLog();
    ASSERT_FALSE(log.empty());
    // The first entry is the rejected page request, so requests answered by a fault are logged
    // like others and marked as such.
    EXPECT_EQ(log.front().note, "fault");
    EXPECT_NE(log.front().format().find(" status=2 "), std::string::npos);
}
