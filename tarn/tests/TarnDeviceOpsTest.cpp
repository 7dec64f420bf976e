// The operations of Tarn disks and SES-2 enclosures against an in-process controller: which command each
// sends, along which path, and what it answers.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "storlib/Adapter.h"
#include "storlib/tests/SesPageBuilder.h"
#include "tarn/TarnEnclosures.h"
#include "tarn/TarnHardDrive.h"
#include "tarn/TarnOtherDevices.h"
#include "tarn/tests/TarnDeviceBench.h"

using namespace tarndev;
using tarntest::makePath;

namespace {

// A controller node with a features block, as the tree builder makes one.
class TestController : public Adapter {
public:
    // The features node becomes a child, so it is freed with the controller's children and not by
    // a separate delete.
    TestController() {
        features = new AdapterFeatures;
        addChild(features);
    }
    ~TestController() override { deleteAllChildren(); }
};

// The two paths differ so that the target recorded with a command tells which of them an operation
// took.
const LDPath kDevicePath = makePath({0, 0, 0, 0, 5});
const LDPath kMemberPath = makePath({0, 1, 2, 0});

// The caller owns the drive, which has no parent node. It gets kDevicePath here, while the member
// path stays unset until a test calls setMemberPath.
TarnHardDrive* makeDrive(Adapter* controller, EnumPhysicalDeviceState state, bool cacheSupported = true,
                         bool single = false) {
    return new TarnHardDrive(controller, nullptr, 5, 1000, state, "VND", "MODEL", "SER", "FW01", false,
                             HD_CACHE_WRITE_THROUGH, cacheSupported, false, false, "FRU", kDevicePath, single, true);
}

class TarnDriveOps : public DeviceBench {
protected:
    // The results of target() are dropped on purpose: the calls make both paths known to the bench
    // before a drive sends anything.
    void SetUp() override {
        DeviceBench::SetUp();
        target(kDevicePath);
        target(kMemberPath);
    }
    // gtest builds a new fixture for each test, so a feature set on this controller lasts until
    // the end of one test.
    TestController controller;
};

// Each row builds a drive in its current state, requests another state and checks the answer, the
// command and its path. In this table -1 means that the request is not offered, by a missing
// feature or a target state such as ONLINE, and -2 that this drive does not qualify for it.
TEST_F(TarnDriveOps, SetStateTable) {
    struct Case {
        const char* name;
        EnumPhysicalDeviceState current;
        EnumPhysicalDeviceState requested;
        uint32_t arrayUniqueID;
        bool downDrive;  // the controller can fail drives
        bool single;
        bool candidate;
        int expected;
        std::optional<uint8_t> opcode;  // the command sent to the member path, if any
    };
    // Rows that differ in one column show what decides. RecreateCandidate sends 0xBB; clearing the
    // candidate flag gives RecreateNotCandidate, and starting from ONLINE gives RecreateOnline,
    // both -2 with nothing sent. FailSpare shows that an array ID of 0xFFFFFFFF does not stop a
    // spare from being failed.
    const Case cases[] = {
        {"ReadyFromNonSpare", PD_STATE_ONLINE, PD_STATE_READY, 0, true, false, false, -2, {}},
        {"FailOnline", PD_STATE_ONLINE, PD_STATE_DEFUNCT, 0x10, true, false, false, 0, 0xA1},
        {"FailReady", PD_STATE_READY, PD_STATE_DEFUNCT, 0, true, false, false, 0, 0xA1},
        {"FailSpare", PD_STATE_HOT_SPARE, PD_STATE_DEFUNCT, 0xFFFFFFFF, true, false, false, 0, 0xA1},
        {"FailRebuilding", PD_STATE_REBUILDING, PD_STATE_DEFUNCT, 0x10, true, false, false, 0, 0xA1},
        {"FailWithoutFeature", PD_STATE_ONLINE, PD_STATE_DEFUNCT, 0, false, false, false, -1, {}},
        {"FailSingle", PD_STATE_ONLINE, PD_STATE_DEFUNCT, 0, true, true, false, -2, {}},
        {"FailDefunct", PD_STATE_DEFUNCT, PD_STATE_DEFUNCT, 0, true, false, false, -2, {}},
        {"FailPartitioned", PD_STATE_PARTITIONED, PD_STATE_DEFUNCT, 0, true, false, false, -2, {}},
        {"SpareOfArrayMember", PD_STATE_READY, PD_STATE_HOT_SPARE, 0x10, true, false, false, -2, {}},
        {"SpareOfOnline", PD_STATE_ONLINE, PD_STATE_HOT_SPARE, 0, true, false, false, -2, {}},
        {"RecreateCandidate", PD_STATE_DEFUNCT, PD_STATE_REBUILDING, 0x10, true, false, true, 0, 0xBB},
        {"RecreateNotCandidate", PD_STATE_DEFUNCT, PD_STATE_REBUILDING, 0x10, true, false, false, -2, {}},
        {"RecreateOnline", PD_STATE_ONLINE, PD_STATE_REBUILDING, 0x10, true, false, true, -2, {}},
        {"Online", PD_STATE_READY, PD_STATE_ONLINE, 0, true, false, false, -1, {}},
        {"Standby", PD_STATE_READY, PD_STATE_STANDBY, 0, true, false, false, -1, {}},
        {"Empty", PD_STATE_READY, PD_STATE_EMPTY, 0, true, false, false, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log belongs to the fixture, so without this the size check below would also count
        // the commands of earlier rows.
        log.clear();
        // The controller is shared by the rows, so the feature is written for each one; otherwise
        // the 0 of FailWithoutFeature would carry over to the rows after it.
        controller.setFeature(featDownDrive, c.downDrive ? 1 : 0);
        std::unique_ptr<TarnHardDrive> d(makeDrive(&controller, c.current, true, c.single));
        d->setMemberPath(kMemberPath);
        d->setArrayUniqueID(c.arrayUniqueID);
        d->setRebuildCandidate(c.candidate);
        EXPECT_EQ(d->setState(c.requested).getReturn(), c.expected);
        if (c.opcode) {
            // This has to be an ASSERT, because log[0] does not exist when nothing was sent.
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].opcode, *c.opcode);
            EXPECT_EQ(log[0].target, keyOf(kMemberPath));
        } else {
            EXPECT_TRUE(log.empty());
        }
        EXPECT_EQ(d->getState(), c.current);  // a state change shows after the next rescan
    }
}

// A Ret carries two numbers: getReturn is the result of the operation and getAPIReturn the status
// the controller gave. The first is not simply the second negated: the same status 5 on an
// enclosure's page send gives -9 in DownloadRefusals.
TEST_F(TarnDriveOps, RejectedCommandComesBackAsTheTransportResult) {
    controller.setFeature(featDownDrive, 1);
    // Rejections are keyed by opcode, so this one hits the fail command 0xA1 and answers it with
    // status 5.
    target(kMemberPath).rejects[0xA1] = 5;
    std::unique_ptr<TarnHardDrive> d(makeDrive(&controller, PD_STATE_ONLINE));
    d->setMemberPath(kMemberPath);
    const Ret r = d->setState(PD_STATE_DEFUNCT);
    EXPECT_EQ(r.getReturn(), -5);
    EXPECT_EQ(r.getAPIReturn(), 5);
}

// The setting travels in byte 2 of the command, 1 for on and 0 for off. A drive without cache
// support answers -1 before it sends anything.
TEST_F(TarnDriveOps, WriteCacheSetting) {
    struct Case {
        bool supported;
        bool on;
        int expected;
        int cdbByte2;  // -1: nothing sent
    };
    const Case cases[] = {{true, true, 0, 1}, {true, false, 0, 0}, {false, true, -1, -1}};
    for (const Case& c : cases) {
        log.clear();
        std::unique_ptr<TarnHardDrive> d(makeDrive(&controller, PD_STATE_ONLINE, c.supported));
        d->setMemberPath(kMemberPath);
        EXPECT_EQ(d->setWriteCacheEnable(c.on).getReturn(), c.expected);
        // Leave the row here, since there is no log entry to look at.
        if (c.cdbByte2 < 0) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].opcode, 0x4C);
        EXPECT_EQ(log[0].cdb[2], c.cdbByte2);
        EXPECT_EQ(log[0].target, keyOf(kMemberPath));
    }
}

// The member path is set as well, so the target check proves that the write goes to the device
// path, unlike the state and cache commands, which take the member path.
TEST_F(TarnDriveOps, ClearBootBlockWritesZerosAtBlockZero) {
    std::unique_ptr<TarnHardDrive> d(makeDrive(&controller, PD_STATE_ONLINE));
    d->setMemberPath(kMemberPath);
    EXPECT_EQ(d->clearBootBlock().getReturn(), 0);
    // 0x2A is the SCSI WRITE(10) command. Filtering by opcode keeps the test independent of other
    // commands the operation may send.
    const auto writes = sentWith(0x2A);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].target, keyOf(kDevicePath));
    EXPECT_EQ(writes[0].data, Bytes(512, 0));
    // Bytes 2 to 5 of a WRITE(10) command hold the block address, most significant byte first.
    EXPECT_EQ(Bytes(writes[0].cdb.begin() + 2, writes[0].cdb.begin() + 6), Bytes(4, 0));
}

// Port mode page answers of a SAS drive: page 0 with the nexus loss time, and whether it can change.
void serveNexusPages(Target& t, uint16_t time, bool changeable) {
    // The mode page starts at byte 12 of the answer. Its length byte of 6 counts what follows it,
    // so 12 + 2 + 6 fills the 20 bytes. The time sits 4 bytes into the page, at 16 and 17, high
    // byte first: 2000 is 0x07D0 and is stored as 0x07, 0xD0.
    Bytes current(20, 0);
    current[12] = 0x19;
    current[13] = 6;
    // This byte marks the page as one of a SAS port; NexusLossTime zeroes it to make the page
    // unacceptable.
    current[14] = 6;
    current[16] = uint8_t(time >> 8);
    current[17] = uint8_t(time);
    t.modePages[0x19] = current;
    Bytes mask(20, 0);
    mask[12] = 0x19;
    mask[13] = 6;
    mask[16] = changeable ? 0xFF : 0;
    mask[17] = changeable ? 0xFF : 0;
    // The key is page code 0x19 with the page control bits for changeable values, 0x40 | 0x19 =
    // 0x59. In that answer a set bit means that the same bit of the current page may be changed,
    // so 0xFF in both bytes frees the whole time field.
    t.modePages[0x59] = mask;
}

// Two conditions guard the change: the flag the drive keeps from setITNexus, and the pages it
// reads back at the time of the call. The test takes the flag first, then a successful change,
// then pages that contradict the flag.
TEST_F(TarnDriveOps, NexusLossTime) {
    std::unique_ptr<TarnHardDrive> d(makeDrive(&controller, PD_STATE_ONLINE));
    // Not changeable: nothing is sent.
    EXPECT_EQ(d->setITNexusLossTime(500).getReturn(), -1);
    EXPECT_TRUE(log.empty());

    serveNexusPages(target(kDevicePath), 2000, true);
    // The flag has to be set as well as the pages served, because without it the call ends with -1
    // before it reads them.
    d->setITNexus(2000, true);
    EXPECT_EQ(d->setITNexusLossTime(0x1234).getReturn(), 0);
    // 0x15 is MODE SELECT(6), the command that writes a mode page.
    const auto selects = sentWith(0x15);
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0].target, keyOf(kDevicePath));
    // The data sent has the layout of the page read, so the new time is again at bytes 16 and 17,
    // and 0x1234 must appear as 0x12, 0x34. The size is asserted first because both bytes are
    // indexed.
    ASSERT_GE(selects[0].data.size(), 18u);
    EXPECT_EQ(selects[0].data[16], 0x12);
    EXPECT_EQ(selects[0].data[17], 0x34);

    // The drive's own pages no longer allow a change (or no longer read as a SAS port page): nothing is
    // written and the answer says so rather than reporting success.
    struct Case {
        bool changeable;
        bool validPage;
        int expected;
    };
    for (const Case& c : {Case{false, true, -1}, Case{true, false, -2}}) {
        log.clear();
        // Both pages are served afresh in each pass, which undoes what the pass before changed.
        // The byte is therefore damaged after this call and not before it.
        serveNexusPages(target(kDevicePath), 2000, c.changeable);
        if (!c.validPage) target(kDevicePath).modePages[0x19][14] = 0;
        EXPECT_EQ(d->setITNexusLossTime(0x1234).getReturn(), c.expected);
        EXPECT_TRUE(sentWith(0x15).empty());
    }
    // The page read itself fails: its result is the answer.
    target(kDevicePath).modePages.erase(0x19);
    EXPECT_EQ(d->setITNexusLossTime(0x1234).getReturn(), -5);
}

// ---- SES-2 enclosure -------------------------------------------------------------------------------------

const LDPath kEnclosurePath = makePath({0, 0, 0, 0, 14});

Buffer toBuffer(const sespage::Bytes& b) { return Buffer(uint32_t(b.size()), b.data()); }

// An enclosure with two slots, two audible alarms and the enclosure element, generation 7.
sespage::Enclosure sampleEnclosure() {
    // The order of the groups fixes the layout of the control page:
    // ControlPagesForIdentifyAndAlarm counts its offsets from two slots, two alarms and one
    // enclosure element.
    sespage::Enclosure e;
    e.generation = 7;
    e.groups = {sespage::group(1, {sespage::element(0x01), sespage::element(0x01)}),
                sespage::group(6, {sespage::element(0x01), sespage::element(0x01)}),
                sespage::group(14, {sespage::element(0x01)})};
    return e;
}

// The tree owns a node's children; a test that holds the node alone deletes them with it.
struct SubtreeDeleter {
    // The children go first, while the node that holds them still exists.
    void operator()(RaidObject* node) const {
        node->deleteAllChildren();
        delete node;
    }
};
using EnclosurePtr = std::unique_ptr<TarnSES2EnclosureDevice, SubtreeDeleter>;

// The pages are handed over through setters, so building an enclosure sends no command and leaves
// the log as it was. A test that needs the enclosure to read a page from the controller must also
// put it into the target's diagnostics. The pages argument allows page 14 to be left out of the
// supported ones.
EnclosurePtr makeEnclosure(Adapter* controller, const sespage::Enclosure& e,
                           const std::vector<uint8_t>& pages = {0, 1, 2, 7, 14}) {
    EnclosurePtr enc(new TarnSES2EnclosureDevice(controller, nullptr, 14, "VND", "ENCL", "", "0001",
                                                 PD_STATE_STANDBY, "", kEnclosurePath));
    enc->setSupportedDiagnosticPages(toBuffer(sespage::Enclosure::supportedPages(pages)));
    enc->setConfigurationPage(toBuffer(e.configurationPage()));
    enc->setStatusPage(toBuffer(e.statusPage()));
    enc->setElementDescriptorPage(toBuffer(e.elementDescriptorPage()));
    // This must follow the setters, as it works from the pages they stored.
    enc->initSESData();
    return enc;
}

class TarnEnclosureOps : public DeviceBench {
protected:
    void SetUp() override {
        DeviceBench::SetUp();
        target(kEnclosurePath);
    }
    TestController controller;
};

// Every operation sends one whole control page, so the test checks the elements it selects and
// also that the others stay zero. IdentifyOn must turn the element at offset 36 into 80 80 00 00,
// and AlarmSound must turn those at 24 and 28 into 80 00 00 0F.
TEST_F(TarnEnclosureOps, ControlPagesForIdentifyAndAlarm) {
    struct Case {
        const char* name;
        std::function<Ret(TarnSES2EnclosureDevice&)> op;
        uint8_t type;  // element type whose elements are selected
        int byte;      // the byte the operation sets in each selected element
        uint8_t value;
    };
    // Switching off is also a command: IdentifyOff and AlarmQuiet still select their elements and
    // send a zero value, rather than leaving the elements out.
    const Case cases[] = {
        {"IdentifyOn", [](TarnSES2EnclosureDevice& e) { return e.identifyDevice(true); }, 14, 1, 0x80},
        {"IdentifyOff", [](TarnSES2EnclosureDevice& e) { return e.identifyDevice(false); }, 14, 1, 0x00},
        {"AlarmSound", [](TarnSES2EnclosureDevice& e) { return e.setAlarmState(EnumAlarmState(4)); }, 6, 3, 0x0F},
        {"AlarmQuiet", [](TarnSES2EnclosureDevice& e) { return e.setAlarmState(EnumAlarmState(3)); }, 6, 3, 0x00},
        {"AlarmDisabled", [](TarnSES2EnclosureDevice& e) { return e.setAlarmState(EnumAlarmState(2)); }, 6, 3, 0x40},
        {"AlarmOther", [](TarnSES2EnclosureDevice& e) { return e.setAlarmState(EnumAlarmState(1)); }, 6, 3, 0x00},
    };
    const sespage::Enclosure e = sampleEnclosure();
    const sespage::Bytes status = e.statusPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        auto enc = makeEnclosure(&controller, e);
        ASSERT_TRUE(enc->isSESDataValid());
        EXPECT_EQ(c.op(*enc).getReturn(), 0);
        const auto sends = sentWith(0x1D);
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0].target, keyOf(kEnclosurePath));
        const Bytes& page = sends[0].data;
        // 8 + three groups of (overall + elements): (4 + 8) + (4 + 8) + (4 + 4)
        ASSERT_EQ(page.size(), 40u);
        EXPECT_EQ(page[0], 2);
        // Bytes 2 and 3 are the page length, here 40 - 4 = 36, and bytes 4 to 7 the generation.
        // Both pages describe the same elements, so the two fields must be equal.
        EXPECT_EQ(Bytes(page.begin() + 2, page.begin() + 8), Bytes(status.begin() + 2, status.begin() + 8));
        // A group starts with its overall element, and its single elements follow in steps of
        // four: the first group has its overall at 8 and its elements at 12 and 16, so the next
        // overall is at 20.
        const struct {
            size_t offset;
            uint8_t type;
        } elements[] = {{12, 1}, {16, 1}, {24, 6}, {28, 6}, {36, 14}};
        // The overall elements stay unselected, so a request acts through the individual elements.
        for (size_t overall : {8u, 20u, 32u}) EXPECT_EQ(Bytes(page.begin() + overall, page.begin() + overall + 4), Bytes(4, 0));
        for (const auto& el : elements) {
            Bytes expected(4, 0);
            if (el.type == c.type) {
                // 0x80 in the first byte is the SES select bit; an enclosure ignores the control
                // bits of an element that lacks it.
                expected[0] = 0x80;
                expected[c.byte] = uint8_t(expected[c.byte] | c.value);
            }
            EXPECT_EQ(Bytes(page.begin() + el.offset, page.begin() + el.offset + 4), expected) << el.offset;
        }
    }
}

// The answers tell the causes apart: -2 when the page cannot be built, -3 when it is too long for
// one command, -9 when the controller refuses it.
TEST_F(TarnEnclosureOps, ControlPageRefusals) {
    const sespage::Enclosure e = sampleEnclosure();
    // Without a controller nothing is built.
    EXPECT_EQ(makeEnclosure(nullptr, e)->identifyDevice(true).getReturn(), -2);
    // The controller refuses the page.
    target(kEnclosurePath).rejects[0x1D] = 5;
    EXPECT_EQ(makeEnclosure(&controller, e)->setAlarmState(EnumAlarmState(4)).getReturn(), -9);
    target(kEnclosurePath).rejects.clear();
    // Clearing the log here makes the empty checks below speak of the later cases alone, whatever
    // the refused send left behind.
    log.clear();
    // An enclosure describing more elements than one command carries: 8 + 9 * (4 + 4 * 255) bytes.
    sespage::Enclosure big;
    // Each group takes 4 + 4 * 255 = 1024 bytes, so nine of them and the 8-byte header make 9224.
    // That still fits the 16-bit page length, so the refusal comes from the command size.
    for (int i = 0; i < 9; ++i) {
        sespage::TypeGroup g = sespage::group(6);
        g.possibleElements = 255;
        big.groups.push_back(g);
    }
    auto enc = makeEnclosure(&controller, big);
    EXPECT_EQ(enc->setAlarmState(EnumAlarmState(4)).getReturn(), -3);
    EXPECT_TRUE(log.empty());
    // No status page kept: nothing to copy the generation from.
    auto bare = std::make_unique<TarnSES2EnclosureDevice>(&controller, nullptr, 14, "V", "E", "", "1",
                                                          PD_STATE_STANDBY, "", kEnclosurePath);
    EXPECT_EQ(bare->identifyDevice(true).getReturn(), -2);
    EXPECT_TRUE(log.empty());
}

// The page is a 24-byte header plus the piece, padded with zeros to a multiple of four, and its
// length field leaves out the first 4 bytes. A piece of 1001 bytes gives 1025, padded to 1028,
// with length 1024. An empty piece still sends the header alone, 24 bytes with length 20.
TEST_F(TarnEnclosureOps, DownloadMicrocodePageSizes) {
    struct Case {
        uint32_t pieceSize;
        size_t pageSize;
        uint16_t pageLength;
    };
    const Case cases[] = {{1000, 1024, 1020}, {1001, 1028, 1024}, {0, 24, 20}, {512, 536, 532}};
    const sespage::Enclosure e = sampleEnclosure();
    // The download reads the configuration page back from the enclosure before it sends, so the
    // target must serve it; the copy makeEnclosure stores is not enough.
    target(kEnclosurePath).diagnostics[1] = e.configurationPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pieceSize);
        log.clear();
        auto enc = makeEnclosure(&controller, e);
        Buffer piece(c.pieceSize);
        // Neighbouring bytes differ and the pattern repeats after 256 bytes, so a piece copied
        // with a small shift does not pass.
        for (uint32_t i = 0; i < c.pieceSize; ++i) piece[i] = uint8_t(i * 7 + 1);
        EXPECT_EQ(enc->sendDownloadMicrocodeControlPage(3, 7, 1, 0x00010200, 0x00A0B0C0, piece).getReturn(), 0);
        const auto sends = sentWith(0x1D);
        ASSERT_EQ(sends.size(), 1u);
        const Bytes& page = sends[0].data;
        ASSERT_EQ(page.size(), c.pageSize);
        // The two sevens side by side have different sources: bytes 4 to 7 are the generation of
        // the configuration page, byte 8 is the second argument. Byte 1 is the first argument and
        // byte 11 the third; then come the offset, the total length and the size of this piece,
        // four bytes each, high byte first. The piece size is the unpadded one.
        const Bytes header{0x0E, 3, uint8_t(c.pageLength >> 8), uint8_t(c.pageLength), 0, 0, 0, 7, 7, 0, 0, 1,
                           0x00, 0x01, 0x02, 0x00, 0x00, 0xA0, 0xB0, 0xC0,
                           uint8_t(c.pieceSize >> 24), uint8_t(c.pieceSize >> 16), uint8_t(c.pieceSize >> 8),
                           uint8_t(c.pieceSize)};
        EXPECT_EQ(Bytes(page.begin(), page.begin() + 24), header);
        for (uint32_t i = 0; i < c.pieceSize; ++i) ASSERT_EQ(page[24 + i], piece[i]) << i;
        // This covers the padding: for 1001 bytes it is the three bytes 1025 to 1027, and for
        // sizes divisible by four the loop does not run.
        for (size_t i = 24 + c.pieceSize; i < page.size(); ++i) EXPECT_EQ(page[i], 0) << i;
    }
}

// The cases follow the checks a download passes: page 14 supported, SES data valid, configuration
// page readable, size within one command, send accepted. A refusal before the send must leave no
// 0x1D in the log, since part of a microcode image must not reach the enclosure.
TEST_F(TarnEnclosureOps, DownloadRefusals) {
    const sespage::Enclosure e = sampleEnclosure();
    Buffer piece(16);
    Buffer status;
    // No page 14 among the supported pages.
    auto without14 = makeEnclosure(&controller, e, {0, 1, 2});
    EXPECT_EQ(without14->sendDownloadMicrocodeControlPage(0, 7, 1, 0, 16, piece).getReturn(), -1);
    EXPECT_EQ(without14->getDownloadMicrocodeStatusPage(status).getReturn(), -1);
    // No valid SES data.
    TarnSES2EnclosureDevice bare(&controller, nullptr, 14, "V", "E", "", "1", PD_STATE_STANDBY, "", kEnclosurePath);
    // This enclosure has no list of supported pages either, yet the answer is -2 and not the -1 of
    // the case above.
    EXPECT_EQ(bare.sendDownloadMicrocodeControlPage(0, 7, 1, 0, 16, piece).getReturn(), -2);
    EXPECT_EQ(bare.getDownloadMicrocodeStatusPage(status).getReturn(), -2);
    EXPECT_TRUE(log.empty());
    // The configuration page read back is not a configuration page.
    auto enc = makeEnclosure(&controller, e);
    sespage::Bytes wrong = e.configurationPage();
    wrong[0] = 2;
    target(kEnclosurePath).diagnostics[1] = wrong;
    EXPECT_EQ(enc->sendDownloadMicrocodeControlPage(0, 7, 1, 0, 16, piece).getReturn(), -2);
    // The log as a whole need not be empty here, because the configuration page was requested;
    // what must be missing is the send.
    EXPECT_TRUE(sentWith(0x1D).empty());
    // A piece larger than one command carries.
    target(kEnclosurePath).diagnostics[1] = e.configurationPage();
    // With the header this makes 2072 bytes, which is refused, while the 1028-byte page of
    // DownloadMicrocodePageSizes goes through.
    Buffer huge(2048);
    EXPECT_EQ(enc->sendDownloadMicrocodeControlPage(0, 7, 1, 0, 2048, huge).getReturn(), -3);
    EXPECT_TRUE(sentWith(0x1D).empty());
    // The send fails, and the status page is refused: the controller's status goes with the answer, so that
    // the caller can say why.
    target(kEnclosurePath).rejects[0x1D] = 5;
    const Ret notSent = enc->sendDownloadMicrocodeControlPage(0, 7, 1, 0, 16, piece);
    EXPECT_EQ(notSent.getReturn(), -9);
    EXPECT_EQ(notSent.getAPIReturn(), 5);
    // 0x1C is the command that reads diagnostic pages. It is rejected after the download call
    // because that call needs it for the configuration page and would otherwise fail before its
    // send.
    target(kEnclosurePath).rejects[0x1C] = 6;
    const Ret unread = enc->getDownloadMicrocodeStatusPage(status);
    EXPECT_EQ(unread.getReturn(), -2);
    EXPECT_EQ(unread.getAPIReturn(), 6);
}

// The answer is accepted by its page code in byte 0. A page with another code and a page the
// enclosure does not serve both give -2.
TEST_F(TarnEnclosureOps, DownloadStatusPage) {
    const sespage::Enclosure e = sampleEnclosure();
    auto enc = makeEnclosure(&controller, e);
    Buffer page;
    target(kEnclosurePath).diagnostics[14] = sespage::Enclosure::downloadStatusPage({{0, 2, 0}});
    EXPECT_EQ(enc->getDownloadMicrocodeStatusPage(page).getReturn(), 0);
    EXPECT_EQ(page.getByte(0), 0x0E);
    target(kEnclosurePath).diagnostics[14] = {0x0D, 0, 0, 0};
    EXPECT_EQ(enc->getDownloadMicrocodeStatusPage(page).getReturn(), -2);
    target(kEnclosurePath).diagnostics.erase(14);
    EXPECT_EQ(enc->getDownloadMicrocodeStatusPage(page).getReturn(), -2);
}

// ---- class names and traces ------------------------------------------------------------------------------

TEST(TarnDeviceClasses, NamesPathsAndTraces) {
    const LDPath path = makePath({0, 0, 0, 0, 3});
    struct Case {
        // The table holds factories and not objects, so that construction happens inside the loop,
        // while stderr is captured.
        std::function<PhysicalDevice*()> make;
        const char* typeName;
        const char* serializedName;
        const char* base;
    };
    // The serialized name cannot be derived from the class or its base: TarnOtherDevice of type 8
    // gives "MediaChanger", and the SES-2 class gives "SESEnclosureDevice" although its base is
    // SES2EnclosureDevice.
    const Case cases[] = {
        {[&] {
             return new TarnHardDrive(nullptr, nullptr, 3, 1000, PD_STATE_READY, "V", "M", "S", "F", false,
                                      HD_CACHE_NOT_SUPPORTED, false, false, false, "R", path, false, false);
         },
         "TarnHardDrive", "HardDrive", "HardDrive"},
        {[&] { return new TarnTapeDrive(nullptr, nullptr, 3, "V", "M", "S", "F", "R", path); }, "TarnTapeDrive",
         "TapeDrive", "TapeDrive"},
        {[&] { return new TarnCDROMDrive(nullptr, nullptr, 3, "V", "M", "S", "F", "R", path); }, "TarnCDROMDrive",
         "CDROMDrive", "CDROMDrive"},
        {[&] {
             return new TarnOtherDevice(nullptr, nullptr, 3, EnumPhysicalDeviceType(8), "V", "M", "S", "F", "R", path);
         },
         "TarnOtherDevice", "MediaChanger", "OtherDevice"},
        {[&] { return new TarnEnclosure(nullptr, nullptr, 3, "V", "M", "none", "F", PD_STATE_STANDBY, "", path); },
         "TarnEnclosure", "Enclosure", "Enclosure"},
        {[&] {
             return new TarnSES2EnclosureDevice(nullptr, nullptr, 3, "V", "M", "", "F", PD_STATE_STANDBY, "", path);
         },
         "TarnSES2EnclosureDevice", "SESEnclosureDevice", "SES2EnclosureDevice"},
    };
    // The mask stays in force for the whole loop, so that the construction and destruction traces
    // are written.
    tarntest::DebugMaskScope mask(0x30);
    for (const Case& c : cases) {
        // The capture has to begin before the constructor runs and end after the delete, or one of
        // the two traces would be missed. That is why the device is held by a plain pointer and
        // deleted by hand.
        testing::internal::CaptureStderr();
        PhysicalDevice* d = c.make();
        EXPECT_STREQ(d->typeName(), c.typeName);
        EXPECT_STREQ(d->serializedName(), c.serializedName);
        EXPECT_TRUE(d->isInstanceOf(c.typeName));
        EXPECT_TRUE(d->isInstanceOf(c.base));
        EXPECT_TRUE(d->isInstanceOf("PhysicalDevice"));
        // Disks and SES-2 enclosures identify through their controller, which these have not.
        const std::string type = c.typeName;
        EXPECT_EQ(d->identifyDevice(true).getReturn(),
                  type == "TarnSES2EnclosureDevice" || type == "TarnHardDrive" ? -2 : -1);
        delete d;
        const std::string err = testing::internal::GetCapturedStderr();
        // The newline in the searched text stops a longer class name with the same beginning from
        // matching. A search is used rather than a comparison because other traces may stand in
        // the same output.
        EXPECT_NE(err.find(std::string("Constructing ") + c.typeName + "\n"), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("Destructing ") + c.typeName + "\n"), std::string::npos) << err;
    }
}

}  // namespace
