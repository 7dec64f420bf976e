// The Vyk provider's operations as storkyx receives them: LUN creation and extension, deletion, spares,
// drive state, blinking, the alarm, hints, LUN state and names, and kyxx failures.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "vds/tests/VykFixture.h"

namespace {

using namespace vdstest;
using vds::VykDrive;
using vds::VykLun;
using Calls = std::vector<std::string>;

// Writable, because it is handed to parameters of type WCHAR*. It also serves as the friendly name
// in SubsystemOperations and LunHintsStatusAndNames, so a change here reaches those tests too.
WCHAR kNoUnmasking[] = {0};

class VykOperationsTest : public VykFixture {
protected:
    // Folds two stages into one result: a refusal by ICreateLun itself comes back at once,
    // otherwise the answer is what finish makes of the async object. The code alone does not tell
    // at which stage a creation failed, so the tests also look at calls() to see whether a command
    // went out.
    HRESULT createLun(const std::string& serial, VDS_LUN_TYPE type, ULONGLONG bytes,
                      std::vector<VDS_OBJECT_ID> drives = {}, VDS_HINTS hints = {}, IUnknown** created = nullptr) {
        IVdsAsync* async = nullptr;
        // An empty list goes in as a null pointer with a count of 0, which is the request for an
        // automatic choice of drives. A filled list restricts the LUN to the drives named.
        HRESULT hr = subSystem(serial)->ICreateLun(type, bytes, drives.empty() ? nullptr : drives.data(),
                                                   static_cast<LONG>(drives.size()), kNoUnmasking, &hints, &async);
        if (FAILED(hr)) return hr;
        return finish(async, created);
    }
    // Two stages as in createLun, but for LUNs of 22533 only. The id must belong to an existing
    // logical drive, because lun() answers nullptr for an unknown one and the pointer is used
    // unchecked.
    HRESULT extend(uint32_t id, ULONGLONG bytes, std::vector<VDS_OBJECT_ID> drives = {}) {
        IVdsAsync* async = nullptr;
        HRESULT hr = lun("22533", id)->IExtend(bytes, drives.empty() ? nullptr : drives.data(),
                                               static_cast<LONG>(drives.size()), &async);
        if (FAILED(hr)) return hr;
        return finish(async);
    }
    // The controller 1 configuration with one more logical drive, as storkyx shows it after a creation.
    static std::string withLun(XController c, const XLun& l) {
        // c is a copy, so the caller's controller stays without the new logical drive. The
        // configuration puts controllerWithLuns() first, which is why c has to be the other
        // controller, adapter 1.
        c.luns.push_back(l);
        return configuration({controllerWithLuns(), c});
    }
};

TEST_F(VykOperationsTest, CreateARaid5AndSeeItAppear) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns(), emptyController()}));
    // 20 MiB are 40,960 blocks, or 13,653.3 for each of the three data chunks of a four-drive RAID
    // 5. The expected chunk is the larger 14,336 (7 x 2,048), so the logical drive comes to 3 x
    // 14,336 = 43,008 blocks.
    XLun created{1, 0, 5, 43008, {}, {}};
    for (uint32_t d = 0; d < 4; ++d) created.inner += dataChunk(0, d, 128, 14336);
    set("STANDIN_CREATED_ID", "0");
    // Has to be set up before the request: the new configuration is served only once the creation
    // command has gone out, so the LUN is missing from the reads before it and present in the read
    // that looks for it.
    serveAfterNextOperation(withLun(emptyController(), created));

    IUnknown* handedOut = nullptr;
    // calls() holds the commands sent since it was last asked and leaves out the configuration
    // reads. The four address fields are adapter, logical drive, channel and device, with a dash
    // for one that is not set; chunks read channel:device@start+blocks.
    ASSERT_EQ(createLun("22534", VDS_LT_DEFAULT, 20ull << 20, {}, {}, &handedOut), S_OK);
    EXPECT_EQ(calls(), Calls{"kyxxCreateLogicalDrive 1/-/-/- level=5 stripe=256 read=2 write=2 init=0 priority=0 "
                             "0:0@128+14336 0:1@128+14336 0:2@128+14336 0:3@128+14336"});
    VykLun* l = lun("22534", 0);
    ASSERT_NE(l, nullptr);
    // The object handed out must be the very one the subsystem now holds, not a second object for
    // the same logical drive. It comes with a reference that the test has to release.
    EXPECT_EQ(handedOut, l->wrapper());
    if (handedOut) handedOut->Release();
    // The size is that of the logical drive read back, 43,008 blocks, and not the 40,960 that were
    // requested.
    EXPECT_EQ(l->properties().ullSize, 43008ull * 512);
    ASSERT_EQ(l->plexes().size(), 1u);
    EXPECT_EQ(extentsOf(l), (std::vector<std::string>{"0:0@128+14336", "0:1@128+14336", "0:2@128+14336", "0:3@128+14336"}));
    // The drives lost that space.
    EXPECT_EQ(drive("22534", 0, 0)->largestFree()->offset, 128u + 14336);
}

TEST_F(VykOperationsTest, EachLunTypeBecomesItsLevel) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns(), emptyController()}));
    // The level depends on the number of drives as well as on the type. A mirror over two drives
    // is level 1 but over four level 9, a simple LUN is 15 on one drive and 13 on several, and the
    // default type falls from 5 to 1 when just two drives are named.
    const struct {
        VDS_LUN_TYPE type;
        std::vector<uint32_t> drives;  // devices of controller 1 named in the request (none: automatic)
        const char* level;
        size_t chunks;
    } cases[] = {
        {VDS_LT_DEFAULT, {}, "level=5", 4},          {VDS_LT_FAULT_TOLERANT, {}, "level=5", 4},
        {VDS_LT_NON_FAULT_TOLERANT, {}, "level=0", 4}, {VDS_LT_SIMPLE, {}, "level=13", 4},
        {VDS_LT_SIMPLE, {2}, "level=15", 1},        {VDS_LT_SPAN, {0, 1}, "level=13", 2},
        {VDS_LT_STRIPE, {}, "level=0", 4},           {VDS_LT_MIRROR, {}, "level=9", 4},
        {VDS_LT_MIRROR, {1, 2}, "level=1", 2},      {VDS_LT_PARITY, {0, 1, 2}, "level=5", 3},
        {VDS_LT_DEFAULT, {0, 1}, "level=1", 2},
    };
    for (const auto& c : cases) {
        // The round before left logical drive 7 in the served configuration. Going back to an
        // empty controller 1 lets each creation start from the same free space and see its LUN
        // appear anew.
        serve(configuration({controllerWithLuns(), emptyController()}));
        refresh();
        set("STANDIN_CREATED_ID", "7");
        // The logical drive served afterwards is the same for each row, level 0 and without
        // chunks, whatever was asked for. The creation only has to find id 7; what the row is
        // about is read from the command.
        serveAfterNextOperation(withLun(emptyController(), XLun{1, 7, 0, 32768, {}, {}}));
        std::vector<VDS_OBJECT_ID> ids;
        for (uint32_t d : c.drives) ids.push_back(drive("22534", 0, d)->id());
        EXPECT_EQ(createLun("22534", c.type, 16ull << 20, ids), S_OK) << c.type << " " << c.level;
        Calls sent = calls();
        ASSERT_EQ(sent.size(), 1u) << c.type;
        // The spaces on both sides matter: without the one behind it, "level=1" would also be
        // found in "level=13" and "level=15".
        EXPECT_NE(sent[0].find(std::string(" ") + c.level + " "), std::string::npos) << sent[0];
        size_t chunks = 0;
        // A chunk is written with exactly one @, as in 0:0@128+4096, so counting that sign counts
        // the members of the new logical drive.
        for (size_t at = sent[0].find('@'); at != std::string::npos; at = sent[0].find('@', at + 1)) ++chunks;
        EXPECT_EQ(chunks, c.chunks) << sent[0];
    }
}

TEST_F(VykOperationsTest, HintsChooseStripeCacheAndPriority) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns(), emptyController()}));
    VDS_HINTS hints{};
    // Bytes here, KiB in the command: 65,536 becomes stripe=64. The 0 used further down means no
    // wish and gives stripe=256.
    hints.ulStripeSize = 65536;
    // The hint's scale is mapped to the controller's few priorities: 8 becomes priority=1 and the
    // 12 below becomes priority=2.
    hints.sRebuildPriority = 8;
    // Only the caching hint is named in the mask, yet the stripe size and the rebuild priority are
    // expected to take effect as well. Of the caching flag itself, FALSE is sent as write=1 and
    // TRUE as write=2.
    hints.ullHintMask = VDS_HINT_WRITETHROUGHCACHINGENABLED;
    hints.bWriteThroughCachingEnabled = FALSE;
    set("STANDIN_CREATED_ID", "1");  // an existing logical drive, so the creation finds its LUN
    std::vector<VDS_OBJECT_ID> ids{drive("22534", 0, 0)->id(), drive("22534", 0, 1)->id()};
    // The failure comes after the command was sent, when the LUN is looked for, so the command can
    // still be checked. 4 MiB are 8,192 blocks, 4,096 on each of the two drives.
    EXPECT_EQ(createLun("22534", VDS_LT_STRIPE, 4ull << 20, ids, hints), E_FAIL);  // no logical drive 1 there
    EXPECT_EQ(calls(), Calls{"kyxxCreateLogicalDrive 1/-/-/- level=0 stripe=64 read=2 write=1 init=0 priority=1 "
                             "0:0@128+4096 0:1@128+4096"});
    hints.sRebuildPriority = 12;
    hints.bWriteThroughCachingEnabled = TRUE;
    hints.ulStripeSize = 0;
    // This time the request goes to 22533, which already has a logical drive 1. The creation
    // therefore finds a LUN under the id it is given, and no new configuration needs to be served.
    EXPECT_EQ(createLun("22533", VDS_LT_STRIPE, 4ull << 20,
                        {drive("22533", 0, 1)->id(), drive("22533", 0, 2)->id()}, hints),
              S_OK);
    Calls sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    // rfind with position 0 tests for a prefix. The chunks at the end of the command are left
    // open, since this half is about the hints only.
    EXPECT_EQ(sent[0].rfind("kyxxCreateLogicalDrive 0/-/-/- level=0 stripe=256 read=2 write=2 init=0 priority=2 ", 0), 0u)
        << sent[0];
}

TEST_F(VykOperationsTest, ChunksAboveTwoTebibytesKeepTheirWholeSize) {
    ASSERT_NO_FATAL_FAILURE(start({emptyController()}));
    set("STANDIN_CREATED_ID", "7");
    serveAfterNextOperation(withLun(emptyController(), XLun{1, 7, 15, 4297064448ull, {}, {}}));
    // 2^32 + 2,097,152 = 4,297,064,448 blocks. Kept in 32 bits, the count would shrink to
    // 2,097,152, which is a plausible size and would go unnoticed without the bounds below.
    const uint64_t blocks = (1ull << 32) + 2048 * 1024;
    ASSERT_EQ(createLun("22534", VDS_LT_SIMPLE, blocks * 512, {drive("22534", 0, 3)->id()}), S_OK);
    Calls sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    const size_t at = sent[0].find("0:3@128+");
    ASSERT_NE(at, std::string::npos) << sent[0];
    // The text searched for, "0:3@128+", is 8 characters long, so the number read here is the
    // chunk's block count. It needs a 64-bit conversion for the same reason as the rest of the
    // test.
    const uint64_t chunk = std::strtoull(sent[0].c_str() + at + 8, nullptr, 10);
    // The chunk may be rounded up but must not fall short of the request; less than 4,096 blocks
    // of surplus are accepted.
    EXPECT_GE(chunk, blocks);
    EXPECT_LT(chunk, blocks + 4096);
}

TEST_F(VykOperationsTest, RequestsTheDrivesCannotHoldAreRefused) {
    // 1 GiB striped over two drives needs 1,048,576 blocks on each, while the smaller of the pair
    // offers 47,104 (see QueryMaxLunCreateSize). Lack of space and lack of drives have separate
    // codes, and a stripe over a single drive is the second kind.
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns(), emptyController()}));
    // Named drives: no larger subset to fall back on.
    EXPECT_EQ(createLun("22534", VDS_LT_STRIPE, 1ull << 30, {drive("22534", 0, 0)->id(), drive("22534", 0, 1)->id()}),
              VDS_E_NOT_ENOUGH_SPACE);
    // Every drive together is still too small.
    EXPECT_EQ(createLun("22533", VDS_LT_PARITY, 1ull << 30), VDS_E_NOT_ENOUGH_SPACE);
    // Too few drives for the type.
    EXPECT_EQ(createLun("22534", VDS_LT_STRIPE, 1ull << 20, {drive("22534", 0, 0)->id()}), VDS_E_NOT_ENOUGH_DRIVE);
    // The refusals are made from what the provider already knows about the drives, so no command
    // may have been sent.
    EXPECT_TRUE(calls().empty());
}

TEST_F(VykOperationsTest, HotSparesAndDrivesThatAreNotOnlineAreNeverMembers) {
    XController b = emptyController();
    // Device state 3 makes the drive offline. Its neighbours stay usable, so the test can tell one
    // drive being passed over from a request failing as a whole.
    b.drives[1].more = {{"deviceState", "3"}};
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns(), b}));
    // The log has to exist before the first refusal, because the reasons are read from it further
    // down.
    createLog();
    // Named: refused with the drive named in the log, before anything reaches the controller.
    EXPECT_EQ(createLun("22533", VDS_LT_SIMPLE, 1ull << 20, {drive("22533", 0, 6)->id()}), E_INVALIDARG);
    // Drive 0 would do, but one unusable drive among those named refuses the whole request; it is
    // not quietly left out.
    EXPECT_EQ(createLun("22534", VDS_LT_STRIPE, 1ull << 20, {drive("22534", 0, 0)->id(), drive("22534", 0, 1)->id()}),
              E_INVALIDARG);
    EXPECT_TRUE(calls().empty());
    const std::string log = readLog();
    EXPECT_NE(log.find("Drive not usable as a LUN member: BUS:000  ID:006  LUN:000  WWN:5000EE0000000006 (hot spare)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ID:001  LUN:000  WWN:5000EE0000000001 (not online)"), std::string::npos) << log;
    EXPECT_NE(log.find("reason=Specified drive is a hot spare"), std::string::npos) << log;
    ULONGLONG bytes = 1;
    VDS_HINTS hints{};
    VDS_OBJECT_ID spare = drive("22533", 0, 6)->id();
    // The size query applies the same rule to named drives as the creation, so it cannot promise a
    // size that the creation would then refuse.
    EXPECT_EQ(subSystem("22533")->IQueryMaxLunCreateSize(VDS_LT_SIMPLE, &spare, 1, &hints, &bytes), E_INVALIDARG);

    // Automatic: passed over.
    set("STANDIN_CREATED_ID", "1");
    // Logical drive 1 exists on this controller, so the creation ends with S_OK on the unchanged
    // configuration. What counts is that spare 6 is not among the chunks.
    EXPECT_EQ(createLun("22533", VDS_LT_DEFAULT, 1ull << 20), S_OK);
    Calls sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].find("0:6@"), std::string::npos) << sent[0];
    EXPECT_EQ(createLun("22534", VDS_LT_DEFAULT, 1ull << 20), E_FAIL);  // no logical drive 1 on controller 1
    sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].find("0:1@"), std::string::npos) << sent[0];
    // The three drives left are still enough for level 5, so the default type keeps its level with
    // one drive passed over.
    EXPECT_NE(sent[0].find(" level=5 "), std::string::npos) << sent[0];

    // With no usable drive at all nothing is asked.
    XController spares{2, "3", {{0, 0, 100000, {{"spareType", "1"}}, {}}, {0, 1, 100000, {{"deviceState", "2"}}, {}}},
                       {}, {}, {}};
    // The served configuration now consists of this controller alone: one drive is a spare and the
    // other is in device state 2, so nothing is left to choose from.
    serve(configuration({spares}));
    refresh();
    EXPECT_EQ(createLun("3", VDS_LT_DEFAULT, 1ull << 20), VDS_E_NOT_ENOUGH_DRIVE);
    EXPECT_TRUE(calls().empty());
}

TEST_F(VykOperationsTest, QueryMaxLunCreateSize) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns(), emptyController()}));
    // With all four drives a RAID 5 could use 47,104 blocks on each, 3 x 47,104 = 141,312 in all;
    // without the smallest it gets 2 x 77,824 = 155,648. A stripe is bound by its smaller drive, a
    // span adds up both, and a mirror counts one copy.
    const struct {
        VDS_LUN_TYPE type;
        std::vector<uint32_t> drives;
        HRESULT hr;
        ULONGLONG bytes;
    } cases[] = {
        // The smallest drive is dropped: three chunks of 77,824 blocks.
        {VDS_LT_DEFAULT, {}, S_OK, 155648ull * 512},
        {VDS_LT_STRIPE, {0, 1}, S_OK, 2 * 47104ull * 512},
        {VDS_LT_SPAN, {0, 1}, S_OK, (47104ull + 77824) * 512},
        {VDS_LT_MIRROR, {1, 2}, S_OK, 77824ull * 512},
        {VDS_LT_PARITY, {0, 1}, E_FAIL, 0},  // too few drives: the method's failure
    };
    for (const auto& c : cases) {
        std::vector<VDS_OBJECT_ID> ids;
        for (uint32_t d : c.drives) ids.push_back(drive("22534", 0, d)->id());
        ULONGLONG bytes = 0;
        VDS_HINTS hints{};
        EXPECT_EQ(subSystem("22534")->IQueryMaxLunCreateSize(c.type, ids.empty() ? nullptr : ids.data(),
                                                              static_cast<LONG>(ids.size()), &hints, &bytes),
                  c.hr)
            << c.type;
        // On failure the size is not compared, so the 0 in the failing row is a filler and no
        // promise about the output.
        if (c.hr == S_OK) {
            EXPECT_EQ(bytes, c.bytes) << c.type;
        }
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(VykOperationsTest, ExtendALun) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns()}));
    // RAID 1 cannot grow on this controller; 100 bytes add nothing.
    EXPECT_EQ(extend(0, 10ull << 20), VDS_E_NOT_SUPPORTED);
    // A request too small to add anything is a success without a command, unlike the refusals
    // around it.
    EXPECT_EQ(extend(1, 100), S_OK);
    // A hot spare is no member; more than every drive holds is refused.
    EXPECT_EQ(extend(1, 10ull << 20, {drive("22533", 0, 6)->id()}), E_INVALIDARG);
    EXPECT_EQ(extend(1, 1ull << 30), VDS_E_NOT_ENOUGH_SPACE);
    EXPECT_TRUE(calls().empty());

    // The members grow into the space that follows them.
    EXPECT_EQ(extend(1, 10ull << 20), S_OK);
    EXPECT_EQ(calls(), Calls{"kyxxModifyLogicalDrive 0/1/-/- level=5 stripe=64 read=2 write=2 init=0 priority=0 "
                             "0:3@128+71680 0:4@128+71680 0:5@128+71680"});

    // As much as possible: every usable drive, the smaller ones dropped again.
    ULONGLONG bytes = 0;
    // The answer is the growth and not the final size: 393,216 blocks reachable less the 122,880
    // the LUN has. It still has those, because the served configuration did not change with the
    // extension above.
    EXPECT_EQ(lun("22533", 1)->IQueryMaxLunExtendSize(nullptr, 0, &bytes), S_OK);
    EXPECT_EQ(bytes, (393216ull - 122880) * 512);
    EXPECT_EQ(lun("22533", 0)->IQueryMaxLunExtendSize(nullptr, 0, &bytes), VDS_E_NOT_SUPPORTED);
    // bytes still held the earlier answer, so the 0 shows that the method clears its output when
    // it refuses.
    EXPECT_EQ(bytes, 0u);
    VDS_OBJECT_ID spare = drive("22533", 0, 6)->id();
    EXPECT_EQ(lun("22533", 1)->IQueryMaxLunExtendSize(&spare, 1, &bytes), E_INVALIDARG);

    // A member that is not online: not extended.
    XController a = controllerWithLuns();
    a.drives[3].more = {{"deviceState", "3"}};
    serve(configuration({a}));
    refresh();
    // The unusable member is part of the LUN and was not named by the caller, hence E_FAIL here
    // and E_INVALIDARG for the named spare above.
    EXPECT_EQ(extend(1, 10ull << 20), E_FAIL);
    EXPECT_EQ(lun("22533", 1)->IQueryMaxLunExtendSize(nullptr, 0, &bytes), E_FAIL);
    EXPECT_TRUE(calls().empty());
}

// The extension asks for the LUN's write-cache setting, whatever state the cache is in now: a write-back
// LUN running write-through for a while stays write-back, and the other way round.
TEST_F(VykOperationsTest, ExtendKeepsTheWriteCacheSetting) {
    // In both rows the setting and the state differ, so a command built from the state would carry
    // the other number and fail the comparison.
    const struct {
        const char* setting;
        const char* state;
        const char* sent;
    } cases[] = {{"2", "1", "write=2"}, {"1", "2", "write=1"}};
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns()}));
    for (const auto& c : cases) {
        XController a = controllerWithLuns();
        // The assignment replaces the whole attribute list, so taskPriority is given here as well,
        // for the priority=0 expected in the command.
        a.luns[1].more = {{"taskPriority", "0"}, {"writeCacheSetting", c.setting}, {"writeCacheState", c.state}};
        serve(configuration({a}));
        refresh();
        EXPECT_EQ(extend(1, 10ull << 20), S_OK);
        EXPECT_EQ(calls(), Calls{std::string("kyxxModifyLogicalDrive 0/1/-/- level=5 stripe=64 read=2 ") + c.sent +
                                 " init=0 priority=0 0:3@128+71680 0:4@128+71680 0:5@128+71680"})
            << "setting " << c.setting << ", state " << c.state;
    }
}

TEST_F(VykOperationsTest, DeleteALun) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns()}));
    // The configuration after the deletion is the same controller without its last logical drive,
    // the one with id 1.
    XController a = controllerWithLuns();
    a.luns.pop_back();
    serveAfterNextOperation(configuration({a}));
    // Taken before the deletion, because afterwards there is no LUN left to ask, and the
    // notification names it only by this id.
    const VDS_OBJECT_ID gone = lun("22533", 1)->id();
    EXPECT_EQ(lun("22533", 1)->IDelete(), S_OK);
    EXPECT_EQ(calls(), Calls{"kyxxDeleteLogicalDrive 0/1/-/-"});
    EXPECT_EQ(lun("22533", 1), nullptr);
    bool departed = false;
    // Other events may arrive along with this one and in any batch, so the whole lot is searched
    // for the right event with the right LUN.
    for (const auto& batch : sink.takeBatches())
        for (const VDS_NOTIFICATION& n : batch)
            if (n.Lun.ulEvent == VDS_NF_LUN_DEPART && IsEqualGUID(n.Lun.LunId, gone)) departed = true;
    EXPECT_TRUE(departed);
}

TEST_F(VykOperationsTest, DriveOperations) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns()}));
    // A request for the status a drive already has succeeds without a command, whereas setting a
    // spare flag that is set, or clearing one that is not, is refused. Trailing numbers are
    // arguments: device state 2 for failed, and for blinking 0 to start and 1 to stop.
    const struct {
        const char* name;
        uint32_t device;
        std::function<HRESULT(VykDrive*)> op;
        HRESULT hr;
        Calls sent;
    } cases[] = {
        {"make a hot spare", 1, [](VykDrive* d) { return d->ISetFlags(VDS_DRF_HOTSPARE); }, S_OK,
         {"kyxxCreateGlobalSpare 0/-/0/1"}},
        {"already a hot spare", 6, [](VykDrive* d) { return d->ISetFlags(VDS_DRF_HOTSPARE); }, VDS_E_NOT_SUPPORTED, {}},
        {"another flag", 1, [](VykDrive* d) { return d->ISetFlags(VDS_DRF_ASSIGNED); }, VDS_E_NOT_SUPPORTED, {}},
        {"clear a hot spare", 6, [](VykDrive* d) { return d->IClearFlags(VDS_DRF_HOTSPARE); }, S_OK,
         {"kyxxDeleteSpare 0/-/0/6"}},
        {"clear what is not set", 1, [](VykDrive* d) { return d->IClearFlags(VDS_DRF_HOTSPARE); }, VDS_E_NOT_SUPPORTED, {}},
        {"clear another flag", 6, [](VykDrive* d) { return d->IClearFlags(VDS_DRF_ASSIGNED); }, VDS_E_NOT_SUPPORTED, {}},
        {"fail a drive", 1, [](VykDrive* d) { return d->ISetStatus(VDS_DRS_FAILED); }, S_OK,
         {"kyxxSetDeviceState 0/-/0/1 2"}},
        {"the status it has", 1, [](VykDrive* d) { return d->ISetStatus(VDS_DRS_ONLINE); }, S_OK, {}},
        {"take it offline", 1, [](VykDrive* d) { return d->ISetStatus(VDS_DRS_OFFLINE); }, VDS_E_NOT_SUPPORTED, {}},
        {"blink", 2, [](VykDrive* d) { return d->IStartMaintenance(VDS_MO_BLINK_LIGHT); }, S_OK,
         {"kyxxIdentifyDevice 0/-/0/2 0"}},
        {"stop blinking", 2, [](VykDrive* d) { return d->IStopMaintenance(VDS_MO_BLINK_LIGHT); }, S_OK,
         {"kyxxIdentifyDevice 0/-/0/2 1"}},
        {"beep a drive", 2, [](VykDrive* d) { return d->IStartMaintenance(VDS_MO_BEEP_ALARM); }, VDS_E_NOT_SUPPORTED, {}},
        {"pulse", 2, [](VykDrive* d) { return d->IPulseMaintenance(VDS_MO_BLINK_LIGHT, 3); }, VDS_E_NOT_SUPPORTED, {}},
    };
    // The served configuration stays the same throughout, so the rows do not build on each other:
    // drive 1 is still no spare after the first row, and drive 6 still is one after it was
    // cleared.
    for (const auto& c : cases) {
        VykDrive* d = drive("22533", 0, c.device);
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_EQ(c.op(d), c.hr) << c.name;
        EXPECT_EQ(calls(), c.sent) << c.name;
    }
}

TEST_F(VykOperationsTest, SubsystemOperations) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns(), emptyController()}));
    vds::VykSubSystem* s = subSystem("22533");
    EXPECT_EQ(s->IStartMaintenance(VDS_MO_BEEP_ALARM), S_OK);
    EXPECT_EQ(s->IStopMaintenance(VDS_MO_BEEP_ALARM), S_OK);
    // Starting the alarm is sent as 4 and stopping it as 3, to the adapter as a whole.
    EXPECT_EQ(calls(), (Calls{"kyxxSetAlarmState 0/-/-/- 4", "kyxxSetAlarmState 0/-/-/- 3"}));
    EXPECT_EQ(s->IStartMaintenance(VDS_MO_BLINK_LIGHT), VDS_E_NOT_SUPPORTED);
    EXPECT_EQ(s->IStopMaintenance(VDS_MO_BLINK_LIGHT), VDS_E_NOT_SUPPORTED);
    EXPECT_EQ(s->IPulseMaintenance(VDS_MO_BEEP_ALARM, 1), VDS_E_NOT_SUPPORTED);
    EXPECT_EQ(s->ISetFriendlyName(kNoUnmasking), VDS_E_NOT_SUPPORTED);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(s->Rescan(), S_OK);
    EXPECT_EQ(calls(), Calls{"kyxxSyncRescan 0/-/-/-"});
    EXPECT_EQ(g_vyk->RescanAll(), S_OK);
    EXPECT_EQ(calls(), (Calls{"kyxxSyncRescan 0/-/-/-", "kyxxSyncRescan 1/-/-/-"}));
    set("STANDIN_KYXX_RESULT", "-5");
    // The result is a failure, but it is reported only after both adapters were asked.
    EXPECT_EQ(g_vyk->RescanAll(), E_FAIL);
    EXPECT_EQ(calls().size(), 2u);  // every subsystem even after a failure
}

TEST_F(VykOperationsTest, LunHintsStatusAndNames) {
    XController a = controllerWithLuns();
    // Gives LUN 0 the opposite write-cache setting to LUN 1 and a state that counts as offline, so
    // that switching write-through on and bringing the LUN online have something to do.
    a.luns[0].more = {{"writeCacheSetting", "1"}, {"readCacheSetting", "1"}, {"state", "5"}};
    ASSERT_NO_FATAL_FAILURE(start({a}));
    createLog();
    VDS_HINTS on{};
    on.ullHintMask = VDS_HINT_WRITETHROUGHCACHINGENABLED;
    on.bWriteThroughCachingEnabled = TRUE;
    VDS_HINTS off = on;
    off.bWriteThroughCachingEnabled = FALSE;
    // Its mask leaves out the caching hint, so IApplyHints has nothing to act on and still answers
    // S_OK.
    VDS_HINTS other{};
    other.ullHintMask = VDS_HINT_MOSTLYREADS;
    const std::basic_string<WCHAR> sixteen = wide("ABCDEFGHIJKLMNOP");
    const std::basic_string<WCHAR> seventeen = wide("ABCDEFGHIJKLMNOPQ");
    // 16 characters pass the length check, so this name fails only in the conversion, at 3 bytes
    // per character.
    const std::basic_string<WCHAR> wideSymbols(16, WCHAR(0x20AC));  // 48 bytes of UTF-8
    // The cache command carries the read setting first and the write setting second. Only the
    // write setting changes; the read setting goes back as it was, 2 for LUN 1 and 1 for LUN 0.
    const struct {
        const char* name;
        uint32_t id;
        std::function<HRESULT(VykLun*)> op;
        HRESULT hr;
        Calls sent;
        const char* logged;
    } cases[] = {
        {"write-through as it is", 1, [&](VykLun* l) { return l->IApplyHints(&on); }, S_OK, {}, nullptr},
        {"write-through off", 1, [&](VykLun* l) { return l->IApplyHints(&off); }, S_OK,
         {"kyxxSetLogicalDriveCache 0/1/-/- 2 1"}, nullptr},
        {"write-through on", 0, [&](VykLun* l) { return l->IApplyHints(&on); }, S_OK,
         {"kyxxSetLogicalDriveCache 0/0/-/- 1 2"}, nullptr},
        {"off as it is", 0, [&](VykLun* l) { return l->IApplyHints(&off); }, S_OK, {}, nullptr},
        {"another hint", 1, [&](VykLun* l) { return l->IApplyHints(&other); }, S_OK, {}, nullptr},
        {"online as it is", 1, [](VykLun* l) { return l->ISetStatus(VDS_LS_ONLINE); }, S_OK, {}, nullptr},
        {"bring online", 0, [](VykLun* l) { return l->ISetStatus(VDS_LS_ONLINE); }, S_OK,
         {"kyxxSetLogicalDriveState 0/0/-/- 2"}, nullptr},
        {"take offline", 1, [](VykLun* l) { return l->ISetStatus(VDS_LS_OFFLINE); }, VDS_E_NOT_SUPPORTED, {}, nullptr},
        {"no name", 1, [](VykLun* l) { return l->ISetFriendlyName(kNoUnmasking); }, E_FAIL, {},
         "reason=wcslen(pwszFriendlyNameIN)==0"},
        {"16 characters", 1,
         [&](VykLun* l) { return l->ISetFriendlyName(const_cast<WCHAR*>(sixteen.c_str())); }, S_OK,
         {"kyxxSetLogicalDriveName 0/1/-/- \"ABCDEFGHIJKLMNOP\""}, nullptr},
        {"17 characters", 1, [&](VykLun* l) { return l->ISetFriendlyName(const_cast<WCHAR*>(seventeen.c_str())); },
         E_FAIL, {}, "reason=wcslen(pwszFriendlyNameIN)>16"},
        {"more bytes than the buffer", 1,
         [&](VykLun* l) { return l->ISetFriendlyName(const_cast<WCHAR*>(wideSymbols.c_str())); }, E_FAIL, {},
         "reason=WideCharToMultiByte() failed"},
    };
    for (const auto& c : cases) {
        VykLun* l = lun("22533", c.id);
        ASSERT_NE(l, nullptr) << c.name;
        EXPECT_EQ(c.op(l), c.hr) << c.name;
        EXPECT_EQ(calls(), c.sent) << c.name;
        // The log is not started over between rows. The reasons looked for differ from one
        // another, so an entry left by an earlier row cannot satisfy a later one.
        if (c.logged) {
            EXPECT_NE(readLog().find(c.logged), std::string::npos) << c.name << ": " << readLog();
        }
    }
}

// A creation the controller made, read back: a whole read without the new logical drive says it is gone;
// reads that could not list the controller's logical drives are made again, a bounded number of refreshes
// of a bounded number of reads, and only then is the creation answered as not found.
TEST_F(VykOperationsTest, ACreatedLunIsReadBackABoundedNumberOfTimes) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns(), emptyController()}));
    XController unlisted = emptyController();
    // Marks the controller's logical drives as not listed in this read, so their absence proves
    // nothing about the new one.
    unlisted.more = {{"readFailures", "containers"}};
    // The same constant bounds the refreshes and the reads within each, so the second row expects
    // its square: with a value of 3 that would be 9 reads.
    const size_t bound = static_cast<size_t>(vds::VykHwProvider::kReadAttempts);
    const struct {
        const char* what;
        std::string after;
        size_t reads;
        const char* reason;
    } cases[] = {
        {"a whole read without it", configuration({controllerWithLuns(), emptyController()}), 1,
         "reason=Failed to find the newly created VykLun object"},
        {"reads that miss the logical drives", configuration({controllerWithLuns(), unlisted}), bound * bound,
         "\n***Logical drive 5 of adapter 1 was created but could not be read back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back a complete configuration, so that the incomplete one is met only after the
        // creation command.
        serve(configuration({controllerWithLuns(), emptyController()}));
        createLog();
        set("STANDIN_CREATED_ID", "5");
        serveAfterNextOperation(c.after);
        // record() runs on from the start of the test. The lines present before the creation are
        // counted, so that reads made by the start and by earlier refreshes can be left out below.
        const std::string earlier = record();
        const size_t before = static_cast<size_t>(std::count(earlier.begin(), earlier.end(), '\n'));
        EXPECT_EQ(createLun("22534", VDS_LT_DEFAULT, 20ull << 20), E_FAIL);
        size_t reads = 0;
        std::istringstream lines(record());
        size_t at = 0;
        // at is the index of the line: with 10 earlier lines, 0 to 9 are skipped and counting
        // starts at 10.
        for (std::string line; std::getline(lines, line); ++at)
            if (at >= before && line.rfind("kyxxGetSystemConfig ", 0) == 0) ++reads;
        EXPECT_EQ(reads, c.reads);
        EXPECT_NE(readLog().find(c.reason), std::string::npos) << readLog();
    }
}

TEST_F(VykOperationsTest, KyxxFailuresAreLoggedAndAnswerFail) {
    ASSERT_NO_FATAL_FAILURE(start({controllerWithLuns(), emptyController()}));
    createLog();
    set("STANDIN_KYXX_RESULT", "-5");
    // The result set above stays in force for the rest of the test, so the extension and the
    // creation below fail in the same way, each logged under its own function name.
    EXPECT_EQ(drive("22533", 0, 1)->ISetFlags(VDS_DRF_HOTSPARE), E_FAIL);
    EXPECT_NE(readLog().find("\n***StorLib function error: getReturn()=-5, getAPIReturn()=0, getSenseKey()=0, "
                             "function=kyxxCreateGlobalSpare"),
              std::string::npos)
        << readLog();
    EXPECT_EQ(extend(1, 10ull << 20), E_FAIL);
    EXPECT_NE(readLog().find("function=kyxxModifyLogicalDrive"), std::string::npos);

    // Starts the log over, since the dump is then expected at its very beginning.
    createLog();
    EXPECT_EQ(createLun("22534", VDS_LT_STRIPE, 4ull << 20, {drive("22534", 0, 0)->id(), drive("22534", 0, 3)->id()}),
              E_FAIL);
    const std::string log = readLog();
    // Compared character by character, padding included. Each of the two segments holds half of
    // the 8,192 blocks requested, behind the 128 reserved at the start of the drive.
    const std::string dump =
        "\n***StorLib function error: getReturn()=-5, getAPIReturn()=0, getSenseKey()=0, function=kyxxCreateLogicalDrive"
        "\n            raidLevel = 0\n            raidLevel = 0\n           stripeSize = 256"
        "\n     readCacheSetting = 2\n    writeCacheSetting = 2\n           initMethod = 0\n         taskPriority = 0"
        "\n           # segments = 2"
        "\n      SEGMENT0:\n        channelID = 0\n         deviceID = 0\n       startBlock = 128"
        "\n        numBlocks = 4096\n          group # = 0"
        "\n      SEGMENT1:\n        channelID = 0\n         deviceID = 3\n       startBlock = 128"
        "\n        numBlocks = 4096\n          group # = 0";
    EXPECT_EQ(log.rfind(dump, 0), 0u) << log;
    EXPECT_NE(log.find("reason=kyxxCreateLogicalDrive() failed"), std::string::npos) << log;
}

}  // namespace
