// The Vyk provider's objects as the configuration describes them: provider, subsystem, drive, LUN, plex
// and extent properties read from the XML storkyx serves.
#include "vds/tests/VykFixture.h"

namespace {

using namespace vdstest;
using vds::VykDrive;
using vds::VykLun;

using VykPropertiesTest = VykFixture;

TEST_F(VykPropertiesTest, ProviderAndSubsystem) {
    XController a = controllerWithLuns();
    // A drive on channel 1, so that both buses are in use when the count of 2 is checked below.
    a.secondChannel.push_back({1, 0, 50000, {}, {}});
    ASSERT_NO_FATAL_FAILURE(start({a, emptyController()}));

    VDS_PROVIDER_PROP provider{};
    ASSERT_EQ(com->GetProperties(&provider), S_OK);
    EXPECT_EQ(narrow(provider.pwszName), "Corvane VYK VDS HW Provider");
    EXPECT_EQ(narrow(provider.pwszVersion), "1.0");
    EXPECT_EQ(provider.type, VDS_PT_HARDWARE);
    EXPECT_EQ(provider.ulFlags, 2u);
    // The identity vykhwprv registers with the service (a provider answering other ids would not be its own).
    EXPECT_TRUE(IsEqualGUID(provider.id, GUID{0xF7359734, 0x209E, 0x4851, {0x82, 0x9C, 0x88, 0xC7, 0x31, 0x76, 0xB5, 0xDB}}));
    EXPECT_TRUE(IsEqualGUID(provider.guidVersionId, vds::kVdsProviderVersionId));
    // The strings were allocated for the caller, who has to free them with the COM task allocator;
    // the same goes for the subsystem's two texts below.
    CoTaskMemFree(provider.pwszName);
    CoTaskMemFree(provider.pwszVersion);
    VDS_HWPROVIDER_TYPE type{};
    EXPECT_EQ(com->GetProviderType(&type), S_OK);
    EXPECT_EQ(type, VDS_HWT_PCI_RAID);

    vds::VykSubSystem* s = subSystem("22533");
    ASSERT_NE(s, nullptr);
    VDS_SUB_SYSTEM_PROP prop{};
    ASSERT_EQ(s->IGetProperties(&prop), S_OK);
    EXPECT_EQ(narrow(prop.pwszFriendlyName), "Corvex KR-5805 (105)");
    const std::string identification = narrow(prop.pwszIdentification);
    // The length of a GUID written without braces: 32 digits and 4 hyphens.
    EXPECT_EQ(identification.size(), 36u);
    EXPECT_EQ(identification, vds::guidText(s->id()));
    EXPECT_EQ(prop.ulFlags, 0xFF88u);
    // One bit per stripe size, the bit's value being the size in bytes: 0x4000 is 16 KiB and
    // 0x100000 is 1 MiB.
    EXPECT_EQ(prop.ulStripeSizeFlags, 0x1FC000u);  // 16 KiB to 1 MiB
    EXPECT_EQ(prop.status, VDS_SSS_ONLINE);
    EXPECT_EQ(prop.health, VDS_H_HEALTHY);
    EXPECT_EQ(prop.sNumberOfInternalBuses, 2);
    EXPECT_EQ(prop.sMaxNumberOfSlotsEachBus, 15);
    EXPECT_EQ(prop.sMaxNumberOfControllers, 0);
    EXPECT_EQ(prop.sRebuildPriority, 16);
    CoTaskMemFree(prop.pwszFriendlyName);
    CoTaskMemFree(prop.pwszIdentification);
    // A subsystem is addressed by its adapter number alone, and the two controllers are told apart
    // by serial number here.
    EXPECT_EQ(s->address(), Addr(0));
    EXPECT_EQ(subSystem("22534")->address(), Addr(1));
}

TEST_F(VykPropertiesTest, SubsystemTextsAndStripeFlagsFromTheElement) {
    const struct {
        Attributes more;
        // Null where only the length of the name is checked.
        const char* name;
        ULONG stripeFlags;
    } cases[] = {
        {{{"minStripeSize", "16"}, {"maxStripeSize", "256"}}, "Corvex KR-5805 (105)", 0x7C000},
        {{{"minStripeSize", "512"}, {"maxStripeSize", "256"}}, "Corvex KR-5805 (105)", 0x80000},
        {{{"minStripeSize", "0"}, {"maxStripeSize", "256"}}, "Corvex KR-5805 (105)", 0},
        {{{"minStripeSize", "<none>"}, {"kyxBuildNum", "<none>"}}, "Corvex KR-5805 ()", 0},
        {{{"vendor", ""}, {"model", "K\xC3\xBC"}}, " K\xC3\xBC (105)", 0x1FC000},
        {{{"vendor", "Bad\xFF"}}, " KR-5805 (105)", 0x1FC000},  // a text that does not convert adds nothing
        {{{"vendor", std::string(200, 'V')}}, nullptr, 0x1FC000},
    };
    for (const auto& c : cases) {
        XController x{0, "1", {}, {}, c.more, {}};
        serve(configuration({x}));
        // The first round has no provider yet and starts one; the later ones reuse it, so they
        // also show that a refresh replaces the texts and flags of a subsystem that already
        // exists.
        if (!com) {
            ASSERT_NO_FATAL_FAILURE(start({x}));
        } else {
            refresh();
        }
        vds::VykSubSystem* s = subSystem("1");
        ASSERT_NE(s, nullptr);
        // The properties are read in place and not copied out, so the lock is held for as long as
        // the name pointer is followed. It is released at the end of the round, ahead of the next
        // refresh.
        VdsLockGuard guard(s->lock());
        const std::string name = narrow(s->properties().pwszFriendlyName);
        if (c.name) {
            // The text as UTF-8 again, for the comparison.
            std::string utf8;
            for (const WCHAR* p = s->properties().pwszFriendlyName; *p; ++p) {
                const auto ch = static_cast<unsigned>(*p);
                if (ch < 0x80) {
                    utf8 += static_cast<char>(ch);
                } else {
                    utf8 += static_cast<char>(0xC0 | (ch >> 6));
                    utf8 += static_cast<char>(0x80 | (ch & 0x3F));
                }
            }
            EXPECT_EQ(utf8, c.name);
        } else {
            // One character less than the buffer, which leaves room for the terminating null.
            EXPECT_EQ(name.size(), vds::kVdsTextChars - 1);  // cut to the buffer
        }
        EXPECT_EQ(s->properties().ulStripeSizeFlags, c.stripeFlags) << c.name;
    }
}

TEST_F(VykPropertiesTest, DriveStatusAndHealthFromTheDeviceState) {
    // The device state sets both values, and numbers outside 0 to 7 count as unknown. A SMART
    // error then overrides the health alone: a rebuilding or failed drive becomes failing while
    // its status stays as it was. The comparison is case-sensitive, so "TRUE" changes nothing.
    const struct {
        const char* deviceState;
        const char* smart;  // smartSupported, smartEnabled and smartError alike
        VDS_DRIVE_STATUS status;
        VDS_HEALTH health;
    } cases[] = {
        {"0", "false", VDS_DRS_ONLINE, VDS_H_HEALTHY},   {"1", "false", VDS_DRS_ONLINE, VDS_H_HEALTHY},
        {"2", "false", VDS_DRS_FAILED, VDS_H_FAILED},    {"3", "false", VDS_DRS_OFFLINE, VDS_H_UNKNOWN},
        {"4", "false", VDS_DRS_OFFLINE, VDS_H_HEALTHY},  {"5", "false", VDS_DRS_ONLINE, VDS_H_REBUILDING},
        {"6", "false", VDS_DRS_OFFLINE, VDS_H_UNKNOWN},  {"7", "false", VDS_DRS_OFFLINE, VDS_H_UNKNOWN},
        {"8", "false", VDS_DRS_UNKNOWN, VDS_H_UNKNOWN},  {"-1", "false", VDS_DRS_UNKNOWN, VDS_H_UNKNOWN},
        {"5", "true", VDS_DRS_ONLINE, VDS_H_FAILING},    {"0", "TRUE", VDS_DRS_ONLINE, VDS_H_HEALTHY},
        {"2", "true", VDS_DRS_FAILED, VDS_H_FAILING},
    };
    XController x{0, "1", {}, {}, {}, {}};
    // Device numbers follow the order of the table, so row 0 is device 0; the second loop counts
    // again from 0 to find the drive of its row.
    uint32_t device = 0;
    for (const auto& c : cases)
        x.drives.push_back({0, device++, 100000,
                            {{"deviceState", c.deviceState}, {"smartSupported", c.smart}, {"smartEnabled", c.smart},
                             {"smartError", c.smart}},
                            {}});
    ASSERT_NO_FATAL_FAILURE(start({x}));
    device = 0;
    for (const auto& c : cases) {
        VykDrive* d = drive("1", 0, device++);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->properties().status, c.status) << "deviceState " << c.deviceState << " smart " << c.smart;
        EXPECT_EQ(d->properties().health, c.health) << "deviceState " << c.deviceState << " smart " << c.smart;
    }
    // Only all three "true" count.
    x.drives = {{0, 0, 100000, {{"smartSupported", "true"}, {"smartEnabled", "true"}, {"smartError", "TRUE"}}, {}},
                {0, 1, 100000, {{"smartSupported", "true"}, {"smartEnabled", "false"}, {"smartError", "true"}}, {}}};
    serve(configuration({x}));
    refresh();
    // Each of the two drives has two of the attributes right and the third wrong, the first by its
    // capitals and the second by "false".
    EXPECT_EQ(drive("1", 0, 0)->properties().health, VDS_H_HEALTHY);
    EXPECT_EQ(drive("1", 0, 1)->properties().health, VDS_H_HEALTHY);
}

TEST_F(VykPropertiesTest, DriveNamesSizesAndReservedAreas) {
    XController x{0, "1", {}, {}, {}, {}};
    // Reserved chunks of 2,048 blocks at the start and 4,096 at the end of 100,000 (the fixture's own
    // reserved chunks are overwritten by the later ones).
    XDrive reserved{0, 0x20005, 100000, {{"spareType", "1"}, {"wwn", "5000EE0003A00011"}},
                    "<Chunk typeName=\"HardDriveChunk\" startBlock=\"0\" numBlocks=\"2048\" chunkType=\"1\"/>"
                    "<Chunk typeName=\"HardDriveChunk\" startBlock=\"95904\" numBlocks=\"4096\" chunkType=\"1\"/>"
                    "<Chunk typeName=\"HardDriveChunk\" startBlock=\"40000\" numBlocks=\"9999\" chunkType=\"2\"/>"};
    // Without a WWN and a firmware level the labels are still written, with nothing after them.
    XDrive bare{1, 3, 100000, {{"wwn", "<none>"}, {"firmwareLevel", "<none>"}}, {}};
    XDrive tooSmall{1, 4, 1000, {}, {}};  // 128 + 2,048 reserved blocks on a drive of 1,000
    x.drives = {reserved};
    x.secondChannel = {bare, tooSmall};
    ASSERT_NO_FATAL_FAILURE(start({x}));

    VykDrive* d = drive("1", 0, 0x20005);
    ASSERT_NE(d, nullptr);
    // 100,000 - 2,048 - 4,096 = 93,856 blocks. The chunk in the middle has chunkType 2 and takes
    // nothing off the size.
    EXPECT_EQ(d->properties().ullSize, 93856ull * 512);
    EXPECT_EQ(narrow(d->properties().pwszFriendlyName), "HALDEN HD7300SS v0002");
    // The device number 0x20005 carries two values: 5 in the low part is the ID and also the slot,
    // and 2 from bit 16 on is the LUN.
    EXPECT_EQ(narrow(d->properties().pwszIdentification), "BUS:000  ID:005  LUN:002  WWN:5000EE0003A00011");
    EXPECT_EQ(d->properties().ulFlags, static_cast<ULONG>(VDS_DRF_HOTSPARE));
    EXPECT_EQ(d->properties().sInternalBusNumber, 0);
    EXPECT_EQ(d->properties().sSlotNumber, 5);
    EXPECT_EQ(d->reservedStart(), 2048u);
    // The reserved chunk starts at 95,904 and is 4,096 long, so it ends exactly at block 100,000.
    EXPECT_EQ(d->reservedEnd(), 4096u);

    VykDrive* b = drive("1", 1, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(narrow(b->properties().pwszFriendlyName), "HALDEN HD7300SS v");
    EXPECT_EQ(narrow(b->properties().pwszIdentification), "BUS:001  ID:003  LUN:000  WWN:");
    EXPECT_EQ(b->properties().ulFlags, 0u);
    EXPECT_EQ(b->properties().sInternalBusNumber, 1);
    EXPECT_EQ(b->properties().ullSize, (100000ull - 128 - 2048) * 512);

    VykDrive* small = drive("1", 1, 4);
    ASSERT_NE(small, nullptr);
    // 2,176 reserved blocks exceed the 1,000 the drive has. The size must stop at 0, because an
    // unsigned difference would wrap round to a huge drive, and there is no free extent to offer
    // either.
    EXPECT_EQ(small->properties().ullSize, 0u);
    EXPECT_EQ(small->largestFree(), nullptr);
}

TEST_F(VykPropertiesTest, LunStatusTypeAndPriorityFromTheLogicalDrive) {
    // The state gives status and health, and the sub-state refines them: state 1 is offline with
    // sub-state 6 but failed with 5, and state 3 changes from lost redundancy to rebuilding in the
    // row with sub-state 3 and a task running. Sub-states 2 and 3 show as reconfiguring, even
    // where the state itself is unknown. Task priorities 0 and 1 become 4 and 8, and both 2 and 5
    // become 16.
    const struct {
        const char* raidLevel;
        const char* state;
        const char* subState;
        const char* task;
        const char* taskPriority;
        VDS_LUN_TYPE type;
        VDS_LUN_STATUS status;
        VDS_HEALTH health;
        VDS_TRANSITION_STATE transition;
        SHORT rebuild;
    } cases[] = {
        {"0", "0", "0", "0", "0", VDS_LT_STRIPE, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 4},
        {"8", "2", "2", "0", "1", VDS_LT_STRIPE, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_RECONFIGING, 8},
        {"1", "1", "6", "0", "5", VDS_LT_MIRROR, VDS_LS_OFFLINE, VDS_H_UNKNOWN, VDS_TS_STABLE, 16},
        {"2", "1", "5", "0", "2", VDS_LT_MIRROR, VDS_LS_FAILED, VDS_H_UNKNOWN, VDS_TS_STABLE, 16},
        // Critical (a member lost): no redundancy until a rebuild runs.
        {"9", "3", "0", "0", "0", VDS_LT_MIRROR, VDS_LS_ONLINE, VDS_H_FAILED_REDUNDANCY, VDS_TS_STABLE, 4},
        {"10", "3", "3", "7", "0", VDS_LT_MIRROR, VDS_LS_ONLINE, VDS_H_REBUILDING, VDS_TS_RECONFIGING, 4},
        {"3", "4", "0", "0", "0", VDS_LT_FAULT_TOLERANT, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_RECONFIGING, 4},
        {"4", "5", "0", "0", "0", VDS_LT_FAULT_TOLERANT, VDS_LS_OFFLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 4},
        {"16", "6", "0", "0", "0", VDS_LT_FAULT_TOLERANT, VDS_LS_ONLINE, VDS_H_FAILING, VDS_TS_RECONFIGING, 4},
        {"17", "7", "0", "0", "0", VDS_LT_FAULT_TOLERANT, VDS_LS_OFFLINE, VDS_H_FAILING, VDS_TS_STABLE, 4},
        {"5", "8", "0", "0", "0", VDS_LT_PARITY, VDS_LS_ONLINE, VDS_H_FAILING, VDS_TS_STABLE, 4},
        {"6", "9", "0", "0", "0", VDS_LT_PARITY, VDS_LS_ONLINE, VDS_H_FAILING, VDS_TS_RECONFIGING, 4},
        {"7", "10", "2", "0", "0", VDS_LT_PARITY, VDS_LS_OFFLINE, VDS_H_FAILING, VDS_TS_RECONFIGING, 4},
        {"11", "11", "0", "0", "0", VDS_LT_PARITY, VDS_LS_UNKNOWN, VDS_H_UNKNOWN, VDS_TS_STABLE, 4},
        {"12", "-1", "3", "0", "0", VDS_LT_PARITY, VDS_LS_UNKNOWN, VDS_H_UNKNOWN, VDS_TS_RECONFIGING, 4},
        {"13", "0", "0", "0", "0", VDS_LT_SPAN, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 4},
        {"14", "0", "0", "0", "0", VDS_LT_UNKNOWN, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 4},
        {"15", "0", "0", "0", "0", VDS_LT_SIMPLE, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 4},
        {"99", "0", "0", "0", "0", VDS_LT_UNKNOWN, VDS_LS_ONLINE, VDS_H_HEALTHY, VDS_TS_STABLE, 4},
    };
    XController x{0, "1", {}, {}, {}, {}};
    // Row and logical drive share their number, so that the checking loop finds the LUN of its row
    // by counting along.
    uint32_t id = 0;
    for (const auto& c : cases)
        x.luns.push_back({0, id++, std::atoi(c.raidLevel), 1000,
                          {{"raidLevel", c.raidLevel}, {"state", c.state}, {"subState", c.subState},
                           {"kyxTaskInProgress", c.task}, {"taskPriority", c.taskPriority}},
                          {}});
    ASSERT_NO_FATAL_FAILURE(start({x}));
    id = 0;
    for (const auto& c : cases) {
        VykLun* l = lun("1", id++);
        ASSERT_NE(l, nullptr);
        const VDS_LUN_PROP& p = l->properties();
        // Names the row in a failure message, as the same checks run for the whole table.
        const std::string what = std::string("raid ") + c.raidLevel + " state " + c.state + "/" + c.subState;
        EXPECT_EQ(p.type, c.type) << what;
        EXPECT_EQ(p.status, c.status) << what;
        EXPECT_EQ(p.health, c.health) << what;
        EXPECT_EQ(p.TransitionState, c.transition) << what;
        EXPECT_EQ(p.sRebuildPriority, c.rebuild) << what;
        // The LUN's one plex shows the same status and health.
        ASSERT_EQ(l->plexes().size(), 1u) << what;
        // The two enumerations are different types, so the status is compared by number: the plex
        // must carry the value its LUN has.
        EXPECT_EQ(l->plexes()[0]->properties().status, static_cast<VDS_LUN_PLEX_STATUS>(c.status)) << what;
        EXPECT_EQ(l->plexes()[0]->properties().health, c.health) << what;
    }
}

TEST_F(VykPropertiesTest, LunTextsFlagsAndItsPlexes) {
    XController a = controllerWithLuns();
    // Cache state 1 leaves the mirror without the write-through flag, in contrast to the parity
    // LUN below, which has it.
    a.luns[0].more = {{"writeCacheState", "1"}, {"logicalName", "Mirror"}};
    ASSERT_NO_FATAL_FAILURE(start({a}));

    VykLun* mirror = lun("22533", 0);
    ASSERT_NE(mirror, nullptr);
    // A mirror is as large as one of its members: two chunks of 40,960 blocks give 40,960 and not
    // 81,920.
    EXPECT_EQ(mirror->properties().ullSize, 40960ull * 512);
    EXPECT_EQ(narrow(mirror->properties().pwszFriendlyName), "Mirror");
    EXPECT_EQ(narrow(mirror->properties().pwszIdentification), "Adapter:0  Container:0  OS:\\\\.\\PhysicalDrive10");
    EXPECT_EQ(narrow(mirror->properties().pwszUnmaskingList), "");
    EXPECT_EQ(mirror->properties().ulFlags, 0u);
    // Only the adapter and the logical drive are set in a LUN's address; a LUN belongs to no
    // single channel or device.
    EXPECT_EQ(mirror->address(), Addr(0, Addr::kUnset, 0, Addr::kUnset, Addr::kUnset));

    VykLun* parity = lun("22533", 1);
    ASSERT_NE(parity, nullptr);
    EXPECT_EQ(parity->properties().ulFlags, static_cast<ULONG>(VDS_LF_WRITE_THROUGH_CACHING_ENABLED));
    ASSERT_EQ(parity->plexes().size(), 1u);
    const VDS_LUN_PLEX_PROP& plex = parity->plexes()[0]->properties();
    // Three members of 61,440 blocks, one of them worth of parity: 2 x 61,440 = 122,880.
    EXPECT_EQ(plex.ullSize, 122880ull * 512);
    EXPECT_EQ(plex.type, VDS_LPT_PARITY);
    EXPECT_EQ(plex.status, VDS_LPS_ONLINE);
    // The configuration gives the stripe size in KiB, the plex property in bytes.
    EXPECT_EQ(plex.ulStripeSize, 64u * 1024);
    EXPECT_EQ(plex.sRebuildPriority, 4);  // the LUN's: taskPriority 0
    EXPECT_EQ(extentsOf(parity), (std::vector<std::string>{"0:3@128+61440", "0:4@128+61440", "0:5@128+61440"}));
    EXPECT_EQ(extentsOf(mirror), (std::vector<std::string>{"0:1@128+40960", "0:2@128+40960"}));
    // The drives account for the extents in their free space.
    VykDrive* d3 = drive("22533", 0, 3);
    ASSERT_NE(d3, nullptr);
    ASSERT_EQ(d3->extents().size(), 1u);
    ASSERT_NE(d3->largestFree(), nullptr);
    // The first free block follows the reserved start and the LUN's chunk: 128 + 61,440 = 61,568.
    EXPECT_EQ(d3->largestFree()->offset, 61568u);
}

TEST_F(VykPropertiesTest, PlexTypesAndMembers) {
    // Level 1 gives a plex of unknown type although the LUN itself is a mirror (see
    // LunStatusTypeAndPriorityFromTheLogicalDrive). Levels 0 and 8 share the stripe type, 5 and 12
    // the parity type.
    const struct {
        int raidLevel;
        VDS_LUN_PLEX_TYPE type;
    } cases[] = {{0, VDS_LPT_STRIPE},  {8, VDS_LPT_STRIPE},  {5, VDS_LPT_PARITY},  {12, VDS_LPT_PARITY},
                 {13, VDS_LPT_SPAN},   {15, VDS_LPT_SIMPLE}, {1, VDS_LPT_UNKNOWN}, {14, VDS_LPT_UNKNOWN}};
    XController x{0, "1", {}, {}, {}, {}};
    for (uint32_t d = 0; d < 4; ++d) x.drives.push_back({0, d, 200000, {}, {}});
    uint32_t id = 0;
    for (const auto& c : cases) x.luns.push_back({0, id++, c.raidLevel, 1000, {}, {}});
    // A RAID 10 whose members are logical drives of their own: one plex per member, each with its chunks;
    // a chunk that is not a data chunk gives no extent, nor does a dedicated spare's whole-drive chunk, and one
    // on a drive the controller does not show is logged and skipped.
    XLun nested{0, 20, 9, 8192, {}, {}};
    // Member 21 has two data chunks and a spare's chunk that runs to the end of drive 3 (128 +
    // 199,872 = 200,000). Member 22 has one data chunk on drive 2, one on a drive 7 that does not
    // exist, and one of another type. That leaves two extents and one.
    nested.inner = logicalDrive({0, 21, 1, 4096, {},
                                 dataChunk(0, 0, 128, 4096) + dataChunk(0, 1, 128, 4096) +
                                     dataChunk(0, 3, 128, 199872, "HardDriveDataChunk", 3)}) +
                   logicalDrive({0, 22, 1, 4096, {}, dataChunk(0, 2, 128, 4096) + dataChunk(0, 7, 128, 4096) +
                                                         dataChunk(0, 3, 128, 4096, "HardDriveChunk")});
    x.luns.push_back(nested);
    // The plexes are built while the provider starts, so the log has to be there before that to
    // catch the entry about drive 7.
    createLog();
    ASSERT_NO_FATAL_FAILURE(start({x}));
    id = 0;
    for (const auto& c : cases) {
        VykLun* l = lun("1", id++);
        ASSERT_NE(l, nullptr);
        // These logical drives have neither chunks nor members of their own, and still each of
        // them gets one plex.
        ASSERT_EQ(l->plexes().size(), 1u);
        EXPECT_EQ(l->plexes()[0]->properties().type, c.type) << c.raidLevel;
    }
    VykLun* n = lun("1", 20);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->plexes().size(), 2u);
    EXPECT_EQ(n->plexes()[0]->extents().size(), 2u);
    // The chunk on the missing drive costs only its own extent; the good one listed before it
    // stays, and so does the LUN.
    EXPECT_EQ(n->plexes()[1]->extents().size(), 1u);
    EXPECT_EQ(extentsOf(n), (std::vector<std::string>{"0:0@128+4096", "0:1@128+4096", "0:2@128+4096"}));
    EXPECT_NE(readLog().find("\n***VDS EXCEPTION CAUGHT in: VykLunPlex::InitExtents(), THROWN in: "
                             "VykLunPlex::InitExtents(), reason=pVykDrive not found (NULL)"),
              std::string::npos)
        << readLog();
    EXPECT_EQ(lun("1", 21), nullptr);  // members are plexes, not LUNs
}

TEST_F(VykPropertiesTest, HintsOfALun) {
    XController a = controllerWithLuns();
    a.luns[1].more = {{"taskPriority", "1"}, {"stripeSize", "128"}, {"writeCacheSetting", "2"}};
    ASSERT_NO_FATAL_FAILURE(start({a}));
    VDS_HINTS hints;
    // Filled with a pattern first, so that a field the method leaves alone does not pass for a 0
    // or FALSE it is expected to write.
    std::memset(&hints, 0xAB, sizeof(hints));
    ASSERT_EQ(lun("22533", 1)->IQueryHints(&hints), S_OK);
    // The mask names the caching hint only, although the other fields are filled in as well.
    EXPECT_EQ(hints.ullHintMask, VDS_HINT_WRITETHROUGHCACHINGENABLED);
    // 2^41 bytes, which is 2 TiB.
    EXPECT_EQ(hints.ullExpectedMaximumSize, 0x20000000000ull);
    // The four optimal sizes and alignments stay at 64 KiB, independent of the LUN's stripe size,
    // which is 128 KiB here.
    EXPECT_EQ(hints.ulOptimalReadSize, 65536u);
    EXPECT_EQ(hints.ulOptimalReadAlignment, 65536u);
    EXPECT_EQ(hints.ulOptimalWriteSize, 65536u);
    EXPECT_EQ(hints.ulOptimalWriteAlignment, 65536u);
    EXPECT_EQ(hints.ulMaximumDriveCount, 0u);
    EXPECT_EQ(hints.ulStripeSize, 128u * 1024);
    // Write-cache setting 2 answers TRUE, in line with the write=2 that a creation sends for TRUE.
    EXPECT_TRUE(hints.bWriteThroughCachingEnabled);
    EXPECT_FALSE(hints.bMostlyReads);
    // Task priority 1 reads back as 8, the same pair that a creation uses in the other direction.
    EXPECT_EQ(hints.sRebuildPriority, 8);
}

// The most drives a LUN may have are the controller's member limits for its level, read from the
// Controller element (a LogicalDrive element has none of them).
TEST_F(VykPropertiesTest, HintsMaximumDriveCountIsTheControllersLimitForTheLevel) {
    // Levels 0 and 8 use the RAID 0 limit, levels 5, 6, 7, 11 and 12 the RAID 5 limit, and the
    // others listed the general one. The three limits have different values, so a level that takes
    // the wrong one is noticed.
    const struct {
        int raidLevel;
        ULONG drives;
    } cases[] = {{0, 34}, {8, 34}, {5, 35}, {6, 35}, {7, 35}, {11, 35}, {12, 35},
                 {1, 32}, {2, 32}, {9, 32}, {10, 32}, {13, 32}, {15, 32}};
    XController x{0, "1", {}, {}, {}, {}};
    x.more = {{"maxRaid0Members", "34"}, {"maxRaid5Members", "35"}, {"maxLogicalDriveMembers", "32"}};
    uint32_t id = 0;
    for (const auto& c : cases) x.luns.push_back({0, id++, c.raidLevel, 1000, {}, {}});
    ASSERT_NO_FATAL_FAILURE(start({x}));
    id = 0;
    for (const auto& c : cases) {
        VDS_HINTS hints{};
        ASSERT_EQ(lun("1", id++)->IQueryHints(&hints), S_OK) << c.raidLevel;
        EXPECT_EQ(hints.ulMaximumDriveCount, c.drives) << "raid " << c.raidLevel;
    }

    // New limits reach the LUNs with the next refresh.
    x.more["maxRaid5Members"] = "16";
    // The LUNs stay as they were and only the controller's element changes, so the new limit has
    // to reach them from there.
    serve(configuration({x}));
    refresh();
    VDS_HINTS hints{};
    // Logical drive 2 is the third row, level 5, and so depends on the limit that was changed.
    ASSERT_EQ(lun("1", 2)->IQueryHints(&hints), S_OK);
    EXPECT_EQ(hints.ulMaximumDriveCount, 16u);
}

}  // namespace
