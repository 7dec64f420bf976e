// Controller events against the simulated controller: the poll into the persistent event store, the
// numbering across polls and controller objects, the answers to events that call for maintenance, the two
// getEvents forms, hostile event answers, and the event XML with its descriptions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storlib/Debug.h"
#include "storlib/StorShMem.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnEvents.h"
#include "tarn/tests/FakeController.h"
#include "tarn/tests/TarnSimMachine.h"

namespace {

using tarntest::makePath;

using tarntest::AdapterPtr;

// A RAID 1 of two drives (array 0), a free drive and a global spare on a parallel SCSI controller.
const char kScenario[] =
    "controller port=2 driver=tarnraid interface=scsi uniqueid=0x5C510001\n"
    "limits raid=0,1,10 logical=8 globalspares=2 arrayspares=2 raid0=2:8 raid1=2:2 raid10=4:8 metaslots=5\n"
    "drive id=0 blocks=1000000\n"
    "drive id=1 blocks=1000000\n"
    "drive id=2 blocks=1000000\n"
    "drive id=3 blocks=1000000 spare=global\n"
    "array number=0 level=1 name=Mirror uniqueid=0x51A70001 members=0:0,0:1\n";

// The record is copied out of the generic data bytes instead of being read through a cast pointer,
// so the read does not depend on how those bytes are aligned.
uint32_t sequenceOf(const GenericRecord& g) {
    TarnEventRecord r;
    std::memcpy(&r, g.data, sizeof r);
    return r.sequence;
}

// Gives a test one controller on port 2, loaded from kScenario, and an adapter built over it.
// Tests put events in the simulated controller's queue, or records straight into the store, then
// fetch through pollEvents or getEvents and compare the records, the XML or the requests the
// machine logged.
class TarnEvents : public tarntest::SimulatedControllers {
protected:
    void SetUp() override {
        SimulatedControllers::SetUp();
        load(kScenario);
        setAdapterPort(0, 2);
        // The scenario and the port must be set first, as the adapter is built over the controller
        // found there.
        adapter = build();
        ASSERT_NE(adapter, nullptr);
        // Drops the requests logged while the adapter was built, so that counts such as the single
        // 0x4D read cover the test's own work.
        machine.clearRequestLog();
    }

    static AdapterPtr build() { return AdapterPtr(buildTarnAdapter(0)); }

    // The path is given as hex digits, two to a byte, so path=0100 is the two bytes 1 and 0. Key,
    // asc and qual are decimal unless written with 0x. A failed ASSERT here returns from this
    // helper and not from the calling test.
    void queue(const std::string& fields) {
        ASSERT_NE(machine.control("event port=2 " + fields).find("ok"), std::string::npos) << fields;
    }

    // Fetches through getEvents, which polls the controller first, so events queued just before
    // the call are part of the answer. It checks with EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    std::vector<uint32_t> sequences(uint32_t from) {
        std::vector<GenericRecord> records;
        EXPECT_EQ(adapter->getEvents(from, records).getReturn(), 0);
        std::vector<uint32_t> out;
        for (const GenericRecord& g : records) out.push_back(sequenceOf(g));
        return out;
    }

    // Adds an event record with the given sequence straight to the controller's store.
    void store(uint32_t sequence, uint8_t status = 128) {
        // Starts from zeros, so that the fields not set below hold known values in the store.
        TarnEventRecord r{};
        r.present = 1;
        r.length = TarnEventRecord::kSize;
        r.sequence = sequence;
        r.entry.path = makePath({1, 0});
        // The default of 128 makes a valid entry; a test passes another status, such as 200, to
        // get a record that the fetch must skip.
        r.entry.status = status;
        GenericRecord g{};
        g.length = TarnEventRecord::kSize;
        std::memcpy(g.data, &r, sizeof r);
        // Bypasses the controller and the adapter's numbering, which lets a test place any
        // sequence number it likes.
        adapter->getEventStore()->addRecord(g);
    }

    AdapterPtr adapter;
};

// The store starts empty, so the first three events get 0, 1 and 2. Replacing the adapter object
// must not restart the count: the next event gets 3, because the number comes from the last stored
// event and not from a counter in the object.
TEST_F(TarnEvents, EventsAreNumberedFromTheStoresLastEventAcrossPollsAndControllerObjects) {
    queue("path=0100 key=6 asc=19");
    queue("path=0100 key=6 asc=20");
    queue("path=00000002 key=3 asc=39 qual=9");
    std::vector<GenericRecord> records;
    ASSERT_EQ(adapter->getEvents(0, records).getReturn(), 0);
    ASSERT_EQ(records.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        TarnEventRecord r;
        std::memcpy(&r, records[i].data, sizeof r);
        // The braces hand EXPECT_EQ a copy of the field, as the macro takes its arguments by
        // reference.
        EXPECT_EQ(uint32_t{records[i].length}, 104u);
        EXPECT_EQ(uint16_t{records[i].kind}, 0);
        EXPECT_EQ(uint32_t{r.present}, 1u);
        EXPECT_EQ(uint32_t{r.reserved}, 0u);
        EXPECT_EQ(uint32_t{r.sequence}, i);
        EXPECT_EQ(uint32_t{r.length}, 104u);
    }
    TarnEventRecord third;
    std::memcpy(&third, records[2].data, sizeof third);
    // The third event was queued with qual=9, key=3 and asc=39, and its eight path digits make
    // four bytes.
    EXPECT_EQ(third.entry.qualifier, 9);
    EXPECT_EQ(third.entry.senseKey, 3);
    EXPECT_EQ(third.entry.additionalSenseCode, 39);
    EXPECT_EQ(uint16_t{third.entry.path.length}, 4);

    // The controller's queue was emptied: a second fetch answers the same events from the store.
    EXPECT_EQ(sequences(0), (std::vector<uint32_t>{0, 1, 2}));

    // Another controller object (another process, a rebuilt tree) continues the numbering.
    adapter = build();
    queue("path=0100 key=6 asc=17");
    // Starting at 2 returns one event from the earlier polls and the one this call has just
    // fetched, which shows both that the start is inclusive and that the new adapter reads the old
    // records.
    EXPECT_EQ(sequences(2), (std::vector<uint32_t>{2, 3}));
    std::string xml;
    ASSERT_EQ(adapter->getEvents(3, xml).getReturn(), 0);
    // rfind with position 0 can match at the very start and nowhere else, so this is a test for a
    // prefix. Event 2 would come first if the start number were ignored.
    EXPECT_EQ(xml.rfind("<EventLog><Event Sequence=\"3\" ", 0), 0u) << xml;
    EXPECT_NE(xml.find("RecreateCompleted\"></Event></EventLog>"), std::string::npos) << xml;
}

TEST_F(TarnEvents, FromSelectsTheLaterEventsAndInvalidStoredRecordsNeverCount) {
    // The store begins at 3, so asking from 5 must compare sequence numbers and not positions:
    // position 5 does not even exist among five records.
    for (uint32_t s = 3; s <= 7; ++s) store(s);
    EXPECT_EQ(sequences(5), (std::vector<uint32_t>{5, 6, 7}));
    EXPECT_EQ(sequences(8), std::vector<uint32_t>{});
    // A stored record whose entry is not valid is never handed out and does not decide the numbering.
    store(40, 200);
    // The new event must get 8, one past the last valid record. Had record 40 counted, it would
    // have got 41.
    queue("path=0100 key=6 asc=20");
    EXPECT_EQ(sequences(7), (std::vector<uint32_t>{7, 8}));
    std::string xml;
    // Record 40 would match this start number if it were valid. A successful read with nothing to
    // show writes an open and a close tag, unlike the single closed tag written after a failed
    // read.
    ASSERT_EQ(adapter->getEvents(40, xml).getReturn(), 0);
    EXPECT_EQ(xml, "<EventLog></EventLog>");
}

TEST_F(TarnEvents, AFailedReadStoresNothingAndAnswersTheCommandsResult) {
    queue("path=0100 key=6 asc=20");
    // With times=0 the fault stays in force, so both getEvents forms below meet it, until
    // clearfaults removes it.
    machine.control("fault kind=reject op=0x4d times=0 key=5 asc=0x24");
    std::string xml = "x";
    const Ret r = adapter->getEvents(0, xml);
    EXPECT_EQ(r.getReturn(), -5);
    // The XML form appends to the caller's string: the x stays in front, and the failure still
    // leaves a well-formed empty element behind it.
    EXPECT_EQ(xml, "x<EventLog/>");
    std::vector<GenericRecord> records;
    EXPECT_EQ(adapter->getEvents(0, records).getReturn(), -5);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(adapter->getEventStore()->getRecordCount(), 0);

    machine.control("clearfaults");
    // This fault fails the driver request itself, where the earlier one had the command rejected
    // with a sense key. Either way nothing may reach the store.
    machine.control("fault kind=ioctl op=0x4d error=31");
    EXPECT_NE(adapter->pollEvents().getReturn(), 0);
    EXPECT_EQ(adapter->getEventStore()->getRecordCount(), 0);
}

// No event is queued, so this also shows that an empty queue is a successful poll.
TEST_F(TarnEvents, TheReadGoesToTheEventPathAsALogSense) {
    ASSERT_EQ(adapter->pollEvents().getReturn(), 0);
    const auto reads = requests(0x4D);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].path(), (std::vector<uint8_t>{0, 0}));
    // CDB bytes 7 and 8 carry the allocation length, high byte first. The 1412 bytes are a 4-byte
    // head and 16 entries of 88 bytes: 4 + 16 * 88 = 1412, sent as 0x05 and 0x84.
    EXPECT_EQ(reads[0].cdb(7), 1412 >> 8);
    EXPECT_EQ(reads[0].cdb(8), 1412 & 0xFF);
    EXPECT_EQ(reads[0].packet[72], 12);  // CDB length
    EXPECT_EQ(reads[0].packet[56], 0);   // data in
}

// A controller that garbles its answer: a count far beyond the data area and entries that are not valid.
TEST_F(TarnEvents, HostileAnswersAreReadOnlyAsFarAsTheyAreWholeAndValid) {
    // One genuine event fills entry 0, which the patch leaves as the controller wrote it.
    queue("path=0100 key=6 asc=19");
    // The patch sees the raw request and answer buffers. It lets requests with other opcodes pass
    // unchanged, and the size check keeps its writes inside the answer, whose data area starts at
    // byte 684.
    patch = [](std::span<const uint8_t> in, std::span<uint8_t> out) {
        if (in[28 + 60] != 0x4D || out.size() < 684 + 1412) return;
        uint8_t* data = out.data() + 684;
        // Both count bytes are 0xFF, so the count reads 65535 in either byte order.
        data[0] = 0xFF;
        data[1] = 0xFF;
        for (int i = 1; i < QrnGetEvents::kMaxEntries; ++i) {
            // Entries follow the 4-byte head at a stride of 88, so the last one, index 15, spans
            // bytes 1324 to 1411 and ends exactly with the data area.
            uint8_t* e = data + 4 + 88 * i;
            std::memset(e, 0, 88);
            e[0] = 1;  // path length 1
            e[4] = 0;
            e[52] = 128;
            e[58] = 6;
            e[68] = 20;
        }
        // A path may hold 48 bytes, so 49 is the smallest length that must be refused.
        data[4 + 88 * 1 + 0] = 49;   // path too long
        data[4 + 88 * 2 + 52] = 129;  // unknown status
    };
    std::vector<GenericRecord> records;
    ASSERT_EQ(adapter->getEvents(0, records).getReturn(), 0);
    // 16 entries fit the data area; two of them are not valid.
    EXPECT_EQ(records.size(), static_cast<size_t>(QrnGetEvents::kMaxEntries - 2));
    // The 14 remaining events are numbered 0 to 13 without gaps: a refused entry uses up no
    // sequence number.
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(sequenceOf(records[i]), i);
}

// Events that call for a maintenance command, and the command each gets (opcode, CDB bytes, target path).
TEST_F(TarnEvents, EventsAnsweredByMaintenanceCommands) {
    // The expected path is the controller's own byte 0 followed by the event's path, so path=0100
    // gives 0, 1, 0.
    struct Case {
        const char* event;  // fields of the queued event
        int opcode;         // -1: nothing is sent
        int cdb1, cdb2, cdb4;
        std::vector<uint8_t> path;
    };
    // Sense key and code choose the command together: code 0x20 is answered under key 6 but not
    // under key 5, and under key 1 code 0x1a is answered while 0x1b is not. For the 0xBB answers,
    // CDB byte 2 varies with the code.
    const Case cases[] = {
        {"path=0100 key=1 asc=0x1a", 0xA0, 0, 0, 1, {0, 1, 0}},
        {"path=0100 key=6 asc=0x20", 0xBB, 5, 2, 0, {0, 1, 0}},
        {"path=0100 key=6 asc=0x52", 0xBB, 5, 1, 0, {0, 1, 0}},
        {"path=0100 key=6 asc=0x55", 0xBB, 5, 3, 0, {0, 1, 0}},
        {"path=0100 key=6 asc=0x57", 0xBB, 5, 2, 0, {0, 1, 0}},
        {"path=0100 key=6 asc=0x58", 0xBB, 5, 0, 0, {0, 1, 0}},
        {"path=0100 key=6 asc=0x51", 0xA0, 0, 0, 0, {0, 1, 0}},
        {"path=0100 key=6 asc=0x56", -1, 0, 0, 0, {}},
        {"path=0100 key=5 asc=0x20", -1, 0, 0, 0, {}},
        {"path=0100 key=1 asc=0x1b", -1, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // The cases share one machine, so the commands of the case before must be dropped first.
        machine.clearRequestLog();
        queue(c.event);
        ASSERT_EQ(adapter->pollEvents().getReturn(), 0);
        std::vector<tarnsim::LogEntry> sent;
        for (const tarnsim::LogEntry& e : machine.requestLog()) {
            // The poll's own 0x4D read is left out, leaving the commands sent in answer to the
            // event.
            if (e.opcode() != 0x4D) sent.push_back(e);
        }
        if (c.opcode < 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_FALSE(sent.empty());
        // The first command alone is compared, since an event can draw more than one: 0x51 sends
        // 0xA0 and then 0xBF.
        EXPECT_EQ(sent[0].opcode(), c.opcode);
        EXPECT_EQ(sent[0].cdb(1), c.cdb1);
        EXPECT_EQ(sent[0].cdb(2), c.cdb2);
        EXPECT_EQ(sent[0].cdb(4), c.cdb4);
        EXPECT_EQ(sent[0].path(), c.path);
    }
}

TEST_F(TarnEvents, ArrayNeedsInitializeBlocksThenInitializes) {
    queue("path=0100 key=6 asc=0x51");
    ASSERT_EQ(adapter->pollEvents().getReturn(), 0);
    std::vector<int> opcodes;
    for (const tarnsim::LogEntry& e : machine.requestLog()) {
        if (e.opcode() != 0x4D) opcodes.push_back(e.opcode());
    }
    // Comparing the whole list fixes the order as well: the 0xA0 command must precede the 0xBF
    // one, and nothing may follow them.
    EXPECT_EQ(opcodes, (std::vector<int>{0xA0, 0xBF}));
}

TEST_F(TarnEvents, ArrayNeedsRebuildRecreatesTheFirstFailedMember) {
    ASSERT_NE(machine.control("fail port=2 channel=0 id=1").find("ok"), std::string::npos);
    // Failing the drive queues events too. They are drained here so that they cannot add commands
    // to those counted below.
    ASSERT_EQ(adapter->pollEvents().getReturn(), 0);  // the failure's own events
    machine.clearRequestLog();
    queue("path=0100 key=6 asc=0x53");
    ASSERT_EQ(adapter->pollEvents().getReturn(), 0);
    const auto recreates = requests(0xBB);
    ASSERT_EQ(recreates.size(), 1u);
    EXPECT_EQ(recreates[0].cdb(1), 4);
    // The target is the controller byte 0, the event's path 1, 0 and a last byte 1 for the failed
    // member.
    EXPECT_EQ(recreates[0].path(), (std::vector<uint8_t>{0, 1, 0, 1}));

    // No failed member: the page is read and nothing else is sent.
    machine.clearRequestLog();
    // The same event comes again after the recreate, when no member is failed any longer.
    queue("path=0100 key=6 asc=0x53");
    ASSERT_EQ(adapter->pollEvents().getReturn(), 0);
    EXPECT_TRUE(requests(0xBB).empty());
    EXPECT_EQ(requests(0x5A).size(), 1u);
}

TEST_F(TarnEvents, AnEventWhosePathDoesNotFitBesideTheControllerPathIsStoredButNotAnswered) {
    // 48 path bytes plus the controller's own byte would pass the 48-byte limit: the command would go
    // to a shortened path, so none is sent.
    queue("path=" + std::string(96, '0') + " key=1 asc=0x1a");
    std::vector<GenericRecord> records;
    ASSERT_EQ(adapter->getEvents(0, records).getReturn(), 0);
    EXPECT_EQ(records.size(), 1u);
    // In the table above key 1 with code 0x1a draws a 0xA0 command, so its absence here is due to
    // the path length.
    EXPECT_TRUE(requests(0xA0).empty());
}

// ---------------------------------------------------------------------------------------------------
// The event XML

TarnEventRecord event(uint32_t sequence, uint8_t status, uint8_t qualifier, uint8_t key, uint8_t asc,
                      uint32_t lba = 0) {
    // Builds a record without any controller, for the tests of the text functions.
    TarnEventRecord r{};
    r.present = 1;
    r.length = 104;
    r.sequence = sequence;
    r.entry.path = makePath({1, 0x1f});
    r.entry.status = status;
    r.entry.qualifier = qualifier;
    r.entry.senseKey = key;
    r.entry.additionalSenseCode = asc;
    // The block address is stored high byte first: 4660 is 0x1234 and becomes 00 00 12 34.
    r.entry.lba[0] = static_cast<uint8_t>(lba >> 24);
    r.entry.lba[1] = static_cast<uint8_t>(lba >> 16);
    r.entry.lba[2] = static_cast<uint8_t>(lba >> 8);
    r.entry.lba[3] = static_cast<uint8_t>(lba);
    // The 17 sense bytes all differ, A0 to B0, so a byte lost or out of place shows in the text.
    for (int i = 0; i < 17; ++i) r.entry.sense[i] = static_cast<uint8_t>(0xA0 + i);
    return r;
}

const char kSenseText[] =
    " SenseData( A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 )";

TEST(TarnEventXml, Descriptions) {
    struct Case {
        const char* name;
        TarnEventRecord record;
        std::string description;
    };
    // The status decides the form. Status 2 prints key and code as hex numbers with the sense
    // bytes, 128 looks up names for them, and another status prints its own number and the hex
    // values. Numbers without a name appear in hex, so code 42 becomes 0x2a. Under status 128 the
    // sense bytes follow for key 1, the recovered error.
    const Case cases[] = {
        {"check condition", event(0, 2, 1, 3, 0x11),
         std::string("SetHardError,ScsiCheckCondition,SenseKey(0x03),ASC(0x11)") + kSenseText},
        {"block address", event(0, 128, 7, 6, 22, 4660),
         "SetInformationEvent,ScsiStatGenerated,ArrayEvent,VerifyFailedAt LBA 0x00001234"},
        {"recovered error shows its sense", event(0, 128, 0, 1, 0),
         std::string("SetRecoveredError,ScsiStatGenerated,MgtUpdate,UpgradeSuccess") + kSenseText},
        {"last qualifier and key", event(0, 128, 10, 11, 146),
         "SetUserFailedDisk,ScsiStatGenerated,ConfigEvent,AdapterInitializationFailed"},
        {"bad block", event(0, 128, 5, 3, 129, 0xDEADBEEF),
         "SetNonFatalBlockFailure,ScsiStatGenerated,DeviceEvent,BadBlockFailed LBA 0xDEADBEEF"},
        {"unknown names", event(0, 128, 11, 12, 42),
         "UnknownEvent(0x0b),ScsiStatGenerated,UnknownSenseKey(0x0c),UnknownCode(0x2a)"},
        {"sense key 0 generated", event(0, 128, 7, 0, 93),
         "SetInformationEvent,ScsiStatGenerated,UnknownSenseKey(0x00),PFAEvent"},
        {"other status", event(0, 0, 9, 6, 20),
         "SetNonFatalDiskMissing,UnknownStatus(0x00),SenseKey(0x06),ASC(0x14)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeEvent(c.record.entry), c.description);
    }
}

TEST(TarnEventXml, OneEvent) {
    std::string out = "<EventLog>";
    // The text is appended behind what the string already holds. Status and code are in hex, 128
    // as 80 and 20 as 14, and path bytes are hex without padding, so 1 and 0x1f join to 11f.
    formatEvent(event(12, 128, 7, 6, 20), out);
    EXPECT_EQ(out,
              "<EventLog><Event Sequence=\"12\" Qual=\"7\" LDPath=\"11f\" Status=\"80\" SenseKey=\"6\" "
              "AdditionalSenseCode=\"14\" Description=\"SetInformationEvent,ScsiStatGenerated,ArrayEvent,"
              "VerifyCompleted\"></Event>");

    // The sequence text is a signed 32-bit number.
    out.clear();
    // 0x80000000 is the first value whose top bit is set, and as a signed number it is the lowest,
    // -2147483648.
    formatEvent(event(0x80000000u, 128, 7, 6, 20), out);
    EXPECT_EQ(out.rfind("<Event Sequence=\"-2147483648\" Qual=\"7\" ", 0), 0u) << out;
}

TEST(TarnEventXml, DescriptionsGoToTheTraceStreamUnderTheirBit) {
    tarntest::DebugMaskScope mask(kDebugEvents);
    std::string out;
    testing::internal::CaptureStderr();
    formatEvent(event(1, 128, 7, 6, 20), out);
    // The trace holds the description and a newline, with none of the XML around it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SetInformationEvent,ScsiStatGenerated,ArrayEvent,VerifyCompleted\n");
}

}  // namespace
