// The device factories a rescan calls, against an in-process controller: identity texts and the vendor
// rules, the OS-partition check, write cache, speeds, SAS names, phys and nexus loss time, and the
// enclosure, tape, CD-ROM and other-device factories.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "storlib/tests/SesPageBuilder.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnChannels.h"
#include "tarn/TarnEnclosures.h"
#include "tarn/TarnFactories.h"
#include "tarn/TarnHardDrive.h"
#include "tarn/TarnOtherDevices.h"
#include "tarn/TarnSystem.h"
#include "tarn/tests/TarnDeviceBench.h"

using tarndev::FactoryBench;
using tarndev::LongRecord;
using tarndev::Owned;
using tarndev::ShortRecord;

using namespace tarndev;
using tarntest::makePath;

namespace {

// Four header bytes, then the text, with its size in byte 3: "SER" gives 0, 0x80, 0, 3, 'S', 'E',
// 'R'. The size is a single byte, so the text may have at most 255 characters.
Bytes serialPage(const std::string& serial) {
    Bytes page{0, 0x80, 0, uint8_t(serial.size())};
    page.insert(page.end(), serial.begin(), serial.end());
    return page;
}

// ---- identity --------------------------------------------------------------------------------------------

TEST_F(FactoryBench, IdentityTextsByVendor) {
    // Each case describes what one drive answers and the four texts the built drive must then
    // report. The inputs choose between three sources: the standard INQUIRY, the vendor-specific
    // bytes at 36 and 114 of the long INQUIRY, and vital product page 0x80.
    struct Case {
        const char* name;
        std::string vendor;
        std::string product;
        std::string vendorSpecific36;   // the long INQUIRY's vendor-specific bytes
        std::string vendorSpecific114;
        bool inquiry;                   // the device answers INQUIRY
        std::optional<std::string> serialPage;  // page 0x80 text; none: the page is not listed
        bool vpd;                       // the device answers VPD pages at all
        const char* vendorOut;
        const char* modelOut;
        const char* serialOut;
        const char* fruOut;
    };
    // In the first case the serial is the first eight bytes of " SN1234567" without the leading
    // blank, "SN12345", and the FRU is the first twelve bytes of its field without the two blanks,
    // "FRU-012345"; page 0x80 is ignored although it is there. The second case cuts "ABCDEFGHIJKL"
    // to eight characters, while the third vendor keeps all twelve. Note the two ways of having no
    // serial: an empty text when the page list can be read but lacks 0x80, and "none" when no
    // vital product page can be read.
    const Case cases[] = {
        {"VekLongInquiry", "VEK", "DISK", " SN1234567", "  FRU-0123456789", true, "IGNORED", true, "VEK", "DISK",
         "SN12345", "FRU-012345"},
        {"ShortSerialVendorCutToEight", "SEAGATE", "HX3000", "", "", true, "ABCDEFGHIJKL", true, "SEAGATE", "HX3000",
         "ABCDEFGH", "none"},
        {"OtherVendorKeepsWholeSerial", "DISKVND", "HXD", "", "", true, "ABCDEFGHIJKL", true, "DISKVND", "HXD",
         "ABCDEFGHIJKL", "none"},
        {"SerialPageNotListed", "DISKVND", "HXD", "", "", true, std::nullopt, true, "DISKVND", "HXD", "", "none"},
        {"NoVitalProductData", "DISKVND", "HXD", "", "", true, std::nullopt, false, "DISKVND", "HXD", "none",
         "none"},
        {"ModelCutToFourteen", "ANYVND", "ABCDEFGHIJKLMNOP", "", "", true, " S1 ", true, "ANYVND", "ABCDEFGHIJKLMN",
         "S1", "none"},
        {"NoInquiry", "", "", "", "", false, "XYZ", true, "", "", "XYZ", "none"},
    };
    Channel* channel = scsiChannel();
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        ShortRecord record;
        record.target = uint16_t(id);
        adapter->addDeviceDef(record.def());
        const LDPath path = makePath({0, 0, 0, 0, uint8_t(id)});
        Target& t = target(path);
        // Without this block the bench has an empty INQUIRY answer and fails the request. The
        // drive must still be built, with empty vendor, model and firmware texts, and with its
        // serial taken from page 0x80.
        if (c.inquiry) {
            // The bench refuses an INQUIRY that asks for more bytes than are stored, so the answer
            // must be 164 bytes long for the fields at 36 and 114 to be reachable.
            t.inquiry = inquiryData(c.vendor, c.product, "R001", 164);
            putText(t.inquiry, 36, c.vendorSpecific36, c.vendorSpecific36.size());
            putText(t.inquiry, 114, c.vendorSpecific114, c.vendorSpecific114.size());
        }
        if (c.vpd) {
            // A page 0x83 with a bare header keeps the page map from being empty. The bench then
            // still answers page 0, with a list that lacks 0x80, which is what separates an
            // unlisted serial page from a drive that has no vital product data.
            t.vpd[0x83] = {0, 0x83, 0, 0};
            if (c.serialPage) t.vpd[0x80] = serialPage(*c.serialPage);
        }
        // The bench has no target at path [9, 9], so a builder that used the path it was given
        // would get no answers. The expected texts can only come from the path worked out from the
        // record.
        auto d = build(channel, id, makePath({9, 9}));
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->getVendor(), c.vendorOut);
        EXPECT_STREQ(d->getModel(), c.modelOut);
        EXPECT_STREQ(d->getFirmwareLevel(), c.inquiry ? "R001" : "");
        EXPECT_STREQ(d->getSerialNumber(), c.serialOut);
        EXPECT_STREQ(d->getFruNumber(), c.fruOut);
        // A short-layout record on a parallel SCSI channel is addressed by its target id alone.
        EXPECT_TRUE(isSameLDPath(d->getDevicePath(), path));
    }
}

// The target has an INQUIRY answer but no vital product pages, so the first page request fails.
// The first drive is destroyed at the end of its statement, so whatever holds back the second
// request has to outlive the drive object.
TEST_F(FactoryBench, UnreadableSerialPageIsNotAskedAgain) {
    Channel* channel = scsiChannel();
    ShortRecord record;
    record.target = 3;
    adapter->addDeviceDef(record.def());
    target(makePath({0, 0, 0, 0, 3})).inquiry = inquiryData("DISKVND", "HXD", "R001");
    EXPECT_NE(build(channel, 3, LDPath{}), nullptr);
    EXPECT_EQ(vpdRequests(), 1u);
    // vpdRequests counts over the whole log, so the first build's request must be dropped before
    // the second build is measured.
    log.clear();
    EXPECT_NE(build(channel, 3, LDPath{}), nullptr);
    EXPECT_EQ(vpdRequests(), 0u);
    EXPECT_FALSE(sentWith(0x12).empty());  // the standard INQUIRY still goes out
}

TEST_F(FactoryBench, NothingWithoutRecordOrChannel) {
    Channel* channel = scsiChannel();
    // No record has been added yet, so the lookup finds nothing. The next two calls have a record
    // for target 4, lun 1: one asks for lun 0, and the other asks for the right lun but passes no
    // channel, so each fails for a single reason.
    EXPECT_EQ(build(channel, 4, makePath({0, 0, 0, 0, 4})), nullptr);
    ShortRecord record;
    record.target = 4;
    record.lun = 1;
    adapter->addDeviceDef(record.def());
    EXPECT_EQ(build(channel, 4, makePath({0, 0, 0, 0, 4}), PD_STATE_READY, 0), nullptr);  // other lun
    EXPECT_EQ(build(nullptr, 4, makePath({0, 0, 0, 0, 4}), PD_STATE_READY, 1), nullptr);
    // The builder has to give up before it sends a request; a stray INQUIRY to a device that has
    // no record would show up here.
    EXPECT_TRUE(log.empty());
}

// ---- OS partition, state, cache --------------------------------------------------------------------------

Bytes bootBlock(bool signature, int typedEntry) {
    // Builds a master boot record: the signature 0x55 0xAA sits in the last two bytes, and the
    // partition table holds four entries of 16 bytes from byte 446, with the type in the fifth
    // byte of an entry. Entry 0 therefore has its type at 450 and entry 3 at 498. The argument
    // must be at most 3, since entry 4 would land at 514, past the end of the block; a negative
    // value leaves every type zero.
    Bytes b(512, 0);
    if (signature) {
        b[510] = 0x55;
        b[511] = 0xAA;
    }
    if (typedEntry >= 0) b[size_t(450 + 16 * typedEntry)] = 0x07;
    return b;
}

TEST_F(FactoryBench, OSPartitionDecidesTheState) {
    struct Case {
        const char* name;
        Bytes block0;
        bool single;
        EnumPhysicalDeviceState passed;
        bool osPartition;
        EnumPhysicalDeviceState state;
    };
    // A partition counts only when the signature and a nonzero type are both present, and the
    // typed entries 0, 1 and 3 show that the whole table is searched, not just its start. A single
    // drive is online with or without a partition. For other drives a partition replaces the
    // passed state, even hot spare, by partitioned; without one the passed state is kept. An empty
    // block makes the bench fail the read, which must count as no partition.
    const Case cases[] = {
        {"PartitionedSingle", bootBlock(true, 0), true, PD_STATE_READY, true, PD_STATE_ONLINE},
        {"PartitionedFree", bootBlock(true, 3), false, PD_STATE_READY, true, PD_STATE_PARTITIONED},
        {"PartitionedSpare", bootBlock(true, 1), false, PD_STATE_HOT_SPARE, true, PD_STATE_PARTITIONED},
        {"SingleWithoutPartition", bootBlock(false, 0), true, PD_STATE_READY, false, PD_STATE_ONLINE},
        {"SignatureWithoutTypes", bootBlock(true, -1), false, PD_STATE_HOT_SPARE, false, PD_STATE_HOT_SPARE},
        {"TypesWithoutSignature", bootBlock(false, 2), false, PD_STATE_READY, false, PD_STATE_READY},
        {"UnreadableBlock", Bytes{}, false, PD_STATE_READY, false, PD_STATE_READY},
    };
    Channel* channel = scsiChannel();
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        ShortRecord record;
        record.target = uint16_t(id);
        // Bit 0 of the record's flags marks the drive as a configured single.
        record.flags = c.single ? 0x01 : 0;
        adapter->addDeviceDef(record.def());
        Target& t = target(makePath({0, 0, 0, 0, uint8_t(id)}));
        t.inquiry = inquiryData("VND", "DISK", "1");
        t.block0 = c.block0;
        auto d = build(channel, id, LDPath{}, c.passed);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->getOSPartitionInfo(), c.osPartition);
        EXPECT_EQ(d->getState(), c.state);
        EXPECT_EQ(d->isConfiguredSingle(), c.single);
    }
}

TEST_F(FactoryBench, RecordFlagsAndWriteCache) {
    struct Case {
        bool cacheFeature;
        uint8_t flags;
        uint8_t attributes;
        bool supported;
        EnumHardDriveCacheMode mode;
        bool pfaError;
        bool pfaSupported;
    };
    // Flag bit 0x04 selects write-back, but only while the adapter feature is on: the third case
    // sets the bit with the feature off and must report the cache as not supported. Flag bit 0x02
    // is the PFA error, which is why 0x06 reports one and 0x04 does not. PFA support comes from a
    // different byte, bit 0x04 of the attributes.
    const Case cases[] = {
        {true, 0x00, 0x04, true, HD_CACHE_WRITE_THROUGH, false, true},
        {true, 0x04, 0x00, true, HD_CACHE_WRITE_BACK, false, false},
        {false, 0x06, 0x04, false, HD_CACHE_NOT_SUPPORTED, true, true},
    };
    Channel* channel = scsiChannel();
    int id = 0;
    for (const Case& c : cases) {
        ++id;
        SCOPED_TRACE(id);
        // The adapter is shared by the cases, so the feature is set again for each one, and before
        // the build that reads it.
        adapter->setFeature(featEnableHDDCache, c.cacheFeature ? 1 : 0);
        ShortRecord record;
        record.target = uint16_t(id);
        record.flags = c.flags;
        record.attributes = c.attributes;
        record.blocks = 123456;
        adapter->addDeviceDef(record.def());
        // No target is registered in this test, so the bench fails whatever the builder sends. The
        // drive is built all the same, and the values checked below come from the record and the
        // adapter feature.
        auto d = build(channel, id, LDPath{});
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->getWriteCacheEnableSupported(), c.supported);
        EXPECT_EQ(d->getWriteCacheEnable(), c.mode);
        EXPECT_EQ(d->getPfaError(), c.pfaError);
        EXPECT_EQ(d->getPfaSupported(), c.pfaSupported);
        EXPECT_EQ(d->getSize(), 123456u);
    }
}

// ---- speeds, names, phys ---------------------------------------------------------------------------------

TEST_F(FactoryBench, ShortLayoutSpeeds) {
    struct Case {
        uint32_t requested, negotiated;
        uint8_t width;
        int set, neg;
        EnumSpeed setEnum, negEnum;
    };
    // The speed is the clock in MHz times the bus width in bytes. A requested 1600 tenths is 160
    // MHz, which gives 320 on a 16-bit bus and 160 on an 8-bit one. The last case, 55 tenths on 8
    // bits, is 5.5 and must be cut to 5, not rounded to 6; a negotiated clock of 0 gives speed 0
    // and the undetermined value.
    const Case cases[] = {
        {1600, 800, 16, 320, 160, SPEED_ULTRA320, SPEED_ULTRA160},
        {1600, 800, 8, 160, 80, SPEED_ULTRA160, SPEED_ULTRA2_SCSI},
        {55, 0, 8, 5, 0, SPEED_SCSI, SPEED_UNDETERMINED},
    };
    Channel* channel = scsiChannel();
    int id = 0;
    for (const Case& c : cases) {
        ++id;
        SCOPED_TRACE(id);
        ShortRecord record;
        record.target = uint16_t(id);
        record.requested = c.requested;
        record.negotiated = c.negotiated;
        record.width = c.width;
        adapter->addDeviceDef(record.def());
        auto d = build(channel, id, LDPath{});
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->getSetSpeed(), c.set);
        EXPECT_EQ(d->getNegotiatedSpeed(), c.neg);
        EXPECT_EQ(d->getEnumeratedSetSpeed(), c.setEnum);
        EXPECT_EQ(d->getEnumeratedNegotiatedSpeed(), c.negEnum);
        EXPECT_EQ(d->getInterfaceType(), CHANNEL_TYPE_SCSI);
    }
}

// Port mode pages of a SAS drive with `phys` phys.
void servePortPages(Target& t, uint16_t nexus, bool changeable, int phys) {
    // The mode page starts at byte 12 of the answer, with its code and its length of 6. The nexus
    // loss time is big-endian in bytes 16 and 17, so 0x0BB8 is stored as 0x0B, 0xB8.
    Bytes current(20, 0);
    current[12] = 0x19;
    current[13] = 6;
    current[14] = 6;
    current[16] = uint8_t(nexus >> 8);
    current[17] = uint8_t(nexus);
    t.modePages[0x19] = current;
    // Same layout, but as a mask of the fields that may be changed: set bits mean changeable. Its
    // key 0x59 is page 0x19 with the page-control bits asking for changeable values (0x40 | 0x19).
    Bytes mask(20, 0);
    mask[12] = 0x19;
    mask[13] = 6;
    mask[16] = mask[17] = changeable ? 0xFF : 0;
    t.modePages[0x59] = mask;
    // The phy descriptors follow at byte 20, 48 bytes apiece, so two phys take 116 bytes. Here
    // 0x59 in byte 12 is page 0x19 with the subpage-format bit, and byte 13 is the subpage number;
    // the answer is stored under key 0x119, not under 0x59 like the mask.
    Bytes phyPage(size_t(20 + 48 * phys), 0);
    phyPage[12] = 0x59;
    phyPage[13] = 1;
    phyPage[19] = uint8_t(phys);
    for (int i = 0; i < phys; ++i) {
        uint8_t* d = phyPage.data() + 20 + 48 * i;
        d[1] = uint8_t(i);
        d[5] = 9;
        for (int b = 0; b < 8; ++b) d[8 + b] = uint8_t(0x50 + b);
    }
    t.modePages[0x19 | (1 << 8)] = phyPage;
}

// A device identification page with one SAS target-device name descriptor.
Bytes deviceNamePage(const Bytes& naa) {
    // The page length 12 covers the descriptor's own 4-byte header and an 8-byte name, so `naa`
    // must hold exactly eight bytes for both length fields to be right.
    Bytes page{0, 0x83, 0, 12, 0x61, 0xA3, 0, 8};
    page.insert(page.end(), naa.begin(), naa.end());
    return page;
}

TEST_F(FactoryBench, SasDrives) {
    struct Case {
        const char* name;
        bool sataChannel;
        uint8_t flags;        // bit 3: a SATA drive on a SAS controller
        uint8_t requested, negotiated;
        bool deviceName;      // the drive answers a name in its identification page
        int set, neg;
        EnumSpeed setEnum, negEnum;
        EnumChannelType interface;
        uint32_t wwn0, wwn1;
        size_t phys;
        int sataPort;
    };
    // Rate code 0 stands for 150 and code 1 for 300; the other codes tried, 2 and 7, give 0 and
    // undetermined. The name bytes 1 to 8 are read as two little-endian words, 0x04030201 and
    // 0x08070605. A SAS drive without a name falls back to the two words in its record, and a SATA
    // drive uses those even when it answers a name, as the fourth case shows. SATA drives have no
    // phys, and 0x7FFFFFFF is the port of a drive that is not on a SATA channel.
    const Case cases[] = {
        {"SasNamed", false, 0, 0, 1, true, 150, 300, SPEED_SAS_1_5G, SPEED_SAS_3_0G, CHANNEL_TYPE_SAS, 0x04030201,
         0x08070605, 2, 0x7FFFFFFF},
        {"SasUnnamed", false, 0, 1, 1, false, 300, 300, SPEED_SAS_3_0G, SPEED_SAS_3_0G, CHANNEL_TYPE_SAS, 0x11223344,
         0x55667788, 2, 0x7FFFFFFF},
        {"SasUnknownRateCode", false, 0, 2, 7, false, 0, 0, SPEED_UNDETERMINED, SPEED_UNDETERMINED,
         CHANNEL_TYPE_SAS, 0x11223344, 0x55667788, 2, 0x7FFFFFFF},
        {"SataDeviceOnSas", false, 0x08, 0, 1, true, 150, 300, SPEED_SATA_1_5G, SPEED_SATA_3_0G, CHANNEL_TYPE_SATA,
         0x11223344, 0x55667788, 0, 0x7FFFFFFF},
        {"SataBehindSasChannel", true, 0x08, 1, 1, false, 300, 300, SPEED_SATA_3_0G, SPEED_SATA_3_0G,
         CHANNEL_TYPE_SATA, 0x11223344, 0x55667788, 0, 6},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        // The check that a SATA drive sends no MODE SENSE looks at the whole log, so requests of
        // earlier SAS cases must be gone.
        log.clear();
        Channel* channel = c.sataChannel ? sataOnSasChannel(id) : sasChannel(id);
        LongRecord record;
        // Every case uses target 2 and gets a channel of its own; the channel number in both the
        // record and the path keeps the drives apart.
        record.channel = uint8_t(id);
        record.target = 2;
        record.flags = c.flags;
        record.requested = c.requested;
        record.negotiated = c.negotiated;
        // The record has phy 6 in every case, yet only the drive on the SATA channel may report it
        // as its port.
        record.phy = 6;
        adapter->addDeviceDef(record.def());
        const LDPath path = makePath({0, uint8_t(id), 0, 0, 2});
        Target& t = target(path);
        t.inquiry = inquiryData("SASVND", "SASDISK", "S001");
        t.vpd[0x80] = serialPage("SER");
        if (c.deviceName) t.vpd[0x83] = deviceNamePage({1, 2, 3, 4, 5, 6, 7, 8});
        // Served to the SATA drives too, so their empty phy list cannot be put down to pages that
        // failed to read.
        servePortPages(t, 0x0BB8, true, 2);
        auto d = build(channel, 2, path);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(isSameLDPath(d->getDevicePath(), path));  // long layouts keep the path given
        EXPECT_EQ(d->getSetSpeed(), c.set);
        EXPECT_EQ(d->getNegotiatedSpeed(), c.neg);
        EXPECT_EQ(d->getEnumeratedSetSpeed(), c.setEnum);
        EXPECT_EQ(d->getEnumeratedNegotiatedSpeed(), c.negEnum);
        EXPECT_EQ(d->getInterfaceType(), c.interface);
        EXPECT_EQ(d->getWWN0(), c.wwn0);
        EXPECT_EQ(d->getWWN1(), c.wwn1);
        EXPECT_EQ(d->getSASPhys().size(), c.phys);
        EXPECT_EQ(d->getSataPort(), c.sataPort);
        if (c.interface == CHANNEL_TYPE_SAS) {
            EXPECT_EQ(d->getITNexusLossTime(), 0x0BB8);
            EXPECT_TRUE(d->isITNexusLossTimeChangeable());
        } else {
            EXPECT_TRUE(sentWith(0x1A).empty());
        }
    }
}

// ---- tape, CD-ROM, other devices -------------------------------------------------------------------------

TEST_F(FactoryBench, TapeCdromAndOtherDevices) {
    // The factory is part of the case, so one loop body checks three builders against the same
    // kind of record and INQUIRY answer.
    struct Case {
        const char* name;
        uint16_t type;
        std::string vendor;
        bool longInquiry;  // the 164-byte INQUIRY answers
        std::function<PhysicalDevice*(TarnAdapter&, Channel*, int, LDPath)> factory;
        const char* typeName;
        const char* serial;
        const char* fru;
    };
    // Just the first case yields a serial and FRU number: it needs the tape builder, this vendor
    // and the long INQUIRY together. The next two cases take away the long answer and the vendor
    // in turn, and the last two keep both but use another builder. Unlike the hard drive's texts,
    // these keep their blanks, as in " TS12345" and "FRU 0000001 ".
    const Case cases[] = {
        {"TapeVek", 1, "VEK", true,
         [](TarnAdapter& a, Channel* ch, int id, LDPath p) { return buildTarnTapeDrive(a, ch, id, 0, p); },
         "TarnTapeDrive", " TS12345", "FRU 0000001 "},
        {"TapeVekWithoutLongInquiry", 1, "VEK", false,
         [](TarnAdapter& a, Channel* ch, int id, LDPath p) { return buildTarnTapeDrive(a, ch, id, 0, p); },
         "TarnTapeDrive", "none", "none"},
        {"TapeOtherVendor", 1, "OTHER", true,
         [](TarnAdapter& a, Channel* ch, int id, LDPath p) { return buildTarnTapeDrive(a, ch, id, 0, p); },
         "TarnTapeDrive", "none", "none"},
        {"Cdrom", 5, "VEK", true,
         [](TarnAdapter& a, Channel* ch, int id, LDPath p) { return buildTarnCDROMDrive(a, ch, id, 0, p); },
         "TarnCDROMDrive", "none", "none"},
        {"Scanner", 6, "VEK", true,
         [](TarnAdapter& a, Channel* ch, int id, LDPath p) { return buildTarnOtherDevice(a, ch, id, 0, p); },
         "TarnOtherDevice", "none", "none"},
    };
    Channel* channel = scsiChannel();
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        ShortRecord record;
        record.target = uint16_t(id);
        record.type = c.type;
        record.requested = 400;
        record.negotiated = 200;
        record.width = 8;
        adapter->addDeviceDef(record.def());
        const LDPath path = makePath({0, 0, 0, 0, uint8_t(id)});
        Target& t = target(path);
        // The 17-character product is cut to the 16-byte field, and the model is its first 14
        // characters, "  PRODUCT NAME", with the leading blanks kept.
        t.inquiry = inquiryData(c.vendor, "  PRODUCT NAME 16", "R 2 ", c.longInquiry ? 164 : 54, uint8_t(c.type));
        putText(t.inquiry, 36, " TS12345", 8);
        // Written for the long answer alone, because putText would stretch a 54-byte answer to 126
        // bytes.
        if (c.longInquiry) putText(t.inquiry, 114, "FRU 0000001 ", 12);
        std::unique_ptr<PhysicalDevice> d(c.factory(*adapter, channel, id, path));
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->typeName(), c.typeName);
        // The texts of these devices are kept as the device sent them.
        EXPECT_EQ(std::string(d->getVendor()), (c.vendor + "        ").substr(0, 8));
        EXPECT_STREQ(d->getModel(), "  PRODUCT NAME");
        EXPECT_STREQ(d->getFirmwareLevel(), "R 2 ");
        EXPECT_STREQ(d->getSerialNumber(), c.serial);
        EXPECT_STREQ(d->getFruNumber(), c.fru);
        EXPECT_EQ(d->getState(), PD_STATE_STANDBY);
        EXPECT_EQ(d->getDeviceType(), EnumPhysicalDeviceType(c.type));
        // 400 tenths of a MHz on an 8-bit bus is 40 MHz times one byte, and 200 tenths gives 20.
        EXPECT_EQ(d->getSetSpeed(), 40);
        EXPECT_EQ(d->getEnumeratedSetSpeed(), SPEED_ULTRA_SCSI);
        EXPECT_EQ(d->getNegotiatedSpeed(), 20);
        EXPECT_EQ(d->getEnumeratedNegotiatedSpeed(), SPEED_FAST_SCSI2);
    }
    // No record, or no INQUIRY answer: nothing is built.
    EXPECT_EQ(buildTarnCDROMDrive(*adapter, channel, 40, 0, makePath({0, 0, 0, 0, 40})), nullptr);
    // This device has a record but no target in the bench, so its INQUIRY fails. A hard drive
    // would still be built in that case; these devices are not.
    ShortRecord silent;
    silent.target = 41;
    adapter->addDeviceDef(silent.def());
    EXPECT_EQ(buildTarnOtherDevice(*adapter, channel, 41, 0, makePath({0, 0, 0, 0, 41})), nullptr);
}

// The record keeps the default rate code 1, which a hard drive on SAS reports as 300. For a tape
// drive on the same kind of channel both speeds must stay undetermined.
TEST_F(FactoryBench, SpeedsOfOtherDevicesOnSasAreUndetermined) {
    Channel* channel = sasChannel(0);
    LongRecord record;
    record.target = 7;
    record.type = 1;
    adapter->addDeviceDef(record.def());
    const LDPath path = makePath({0, 0, 0, 0, 7});
    target(path).inquiry = inquiryData("TAPES", "LTO", "1", 54, 1);
    std::unique_ptr<PhysicalDevice> d(buildTarnTapeDrive(*adapter, channel, 7, 0, path));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getEnumeratedSetSpeed(), SPEED_UNDETERMINED);
    EXPECT_EQ(d->getEnumeratedNegotiatedSpeed(), SPEED_UNDETERMINED);
}

// ---- enclosures ------------------------------------------------------------------------------------------

TEST_F(FactoryBench, SafteEnclosure) {
    sespage::Enclosure e;
    e.groups = {sespage::group(1, {sespage::element(1), sespage::element(1)})};
    struct Case {
        const char* name;
        std::string signature;  // bytes 44-49 of the INQUIRY answer
        bool blocks;            // the SAF-TE blocks can be read
        bool valid;
    };
    // The data is valid only when the signature matches and the blocks can be read; the second and
    // third cases break one condition each. The enclosure object itself is built in all three.
    const Case cases[] = {
        {"Safte", "SAF-TE", true, true},
        {"NotSafte", "SAF-TX", true, false},
        {"SafteUnreadable", "SAF-TE", false, false},
    };
    Channel* channel = scsiChannel();
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        ShortRecord record;
        record.target = uint16_t(id);
        record.type = 3;
        adapter->addDeviceDef(record.def());
        const LDPath path = makePath({0, 0, 0, 0, uint8_t(id)});
        Target& t = target(path);
        t.inquiry = inquiryData("ENCL", "BACKPLANE", "0100", 54, 3);
        // Bytes 44 to 49 fit inside the 54-byte answer, so this write does not change its length.
        putText(t.inquiry, 44, c.signature, 6);
        // The bench has no branch of its own for opcode 0x3C and would accept it with a single
        // zero byte, so the unreadable case needs an explicit rejection.
        if (!c.blocks) t.rejects[0x3C] = 2;
        Owned<PhysicalDevice> d(buildTarnEnclosure(*adapter, channel, id, 0, path));
        ASSERT_NE(d, nullptr);
        auto* enclosure = dynamic_cast<TarnEnclosure*>(d.get());
        ASSERT_NE(enclosure, nullptr);
        EXPECT_STREQ(enclosure->getSerialNumber(), "none");
        EXPECT_STREQ(enclosure->getFruNumber(), "");
        EXPECT_EQ(enclosure->getState(), PD_STATE_STANDBY);
        EXPECT_EQ(enclosure->isSafteDataValid(), c.valid);
        // Invalid data must leave no half-filled children behind. Valid data adds two, and the
        // checks below fix their order: configuration first, then status.
        EXPECT_EQ(enclosure->getChildCount(), c.valid ? 2u : 0u);
        EXPECT_EQ(enclosure->getSafteConfig() != nullptr, c.valid);
        EXPECT_EQ(enclosure->getSafteStatus() != nullptr, c.valid);
        if (c.valid) {
            EXPECT_STREQ(enclosure->getChild(0)->typeName(), "SafteConfig");
            EXPECT_STREQ(enclosure->getChild(1)->typeName(), "SafteStatus");
            EXPECT_NE(enclosure->getChild(0), enclosure->getSafteConfig());  // two copies, two owners
        }
    }
}

TEST_F(FactoryBench, Ses2EnclosurePages) {
    sespage::Enclosure e;
    sespage::Element slot0 = sespage::element(1, "SLOT 0"), slot1 = sespage::element(1, "SLOT 1");
    slot0.phys = {sespage::Phy{0, 0x5000000000000010ull, 0x5000000000000001ull}};
    slot1.phys = {sespage::Phy{0, 0x5000000000000011ull, 0x5000000000000001ull}};
    e.groups = {sespage::group(1, {slot0, slot1}), sespage::group(6, {sespage::element(1)})};
    struct Case {
        const char* name;
        std::vector<uint8_t> listed;  // pages the enclosure lists
        bool supportedReadable;
        bool valid;
        bool config, status, descriptors, additional;
    };
    // The list of supported pages decides what is used. Without page 7 just the descriptors are
    // missing and the data stays valid. Without page 2 everything is invalid, including pages 1
    // and 7, which are listed. When the list itself cannot be read, none of the pages counts.
    const Case cases[] = {
        {"AllPages", {0, 1, 2, 7, 10}, true, true, true, true, true, true},
        {"NoDescriptorPage", {0, 1, 2, 10}, true, true, true, true, false, true},
        {"NoStatusPage", {0, 1, 7}, true, false, false, false, false, false},
        {"SupportedPagesUnreadable", {0, 1, 2}, false, false, false, false, false, false},
    };
    Channel* channel = scsiChannel();
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        ShortRecord record;
        record.target = uint16_t(id);
        record.type = 13;
        adapter->addDeviceDef(record.def());
        const LDPath path = makePath({0, 0, 0, 0, uint8_t(id)});
        Target& t = target(path);
        t.inquiry = inquiryData("ENCL", "SES2 BOX", "0200", 36, 13);
        // The list is the only thing that varies: pages 1, 2, 7 and 10 are served in every case,
        // so a page reported as invalid was turned down because of the list and not because its
        // read failed. Leaving out entry 0 makes the bench fail the request for the list.
        if (c.supportedReadable) t.diagnostics[0] = sespage::Enclosure::supportedPages(c.listed);
        t.diagnostics[1] = e.configurationPage();
        t.diagnostics[2] = e.statusPage();
        t.diagnostics[7] = e.elementDescriptorPage();
        t.diagnostics[10] = e.additionalElementStatusPage();
        Owned<PhysicalDevice> d(buildTarnSES2EnclosureDevice(*adapter, channel, id, 0, path));
        ASSERT_NE(d, nullptr);
        auto* enclosure = dynamic_cast<TarnSES2EnclosureDevice*>(d.get());
        ASSERT_NE(enclosure, nullptr);
        EXPECT_STREQ(enclosure->getSerialNumber(), "");
        EXPECT_EQ(enclosure->isSupportedPagesValid(), c.supportedReadable);
        EXPECT_EQ(enclosure->isSESDataValid(), c.valid);
        EXPECT_EQ(enclosure->isConfigurationPageValid(), c.config);
        EXPECT_EQ(enclosure->isStatusPageValid(), c.status);
        EXPECT_EQ(enclosure->isElementDescriptorPageValid(), c.descriptors);
        EXPECT_EQ(enclosure->isAdditionalStatusValid(), c.additional);
    }
}

TEST_F(FactoryBench, BuilderTraceLines) {
    Channel* channel = scsiChannel();
    struct Case {
        uint16_t type;
        std::function<RaidObject*(TarnAdapter&, Channel*, int, LDPath)> factory;
        const char* line;
    };
    // Each expected line ends in a newline, so it pins the end of the class name as well as its
    // start.
    const Case cases[] = {
        {0,
         [](TarnAdapter& a, Channel* ch, int id, LDPath p) { return buildTarnHardDrive(a, ch, id, 0, p, PD_STATE_READY); },
         "new TarnHardDrive\n"},
        {1, [](TarnAdapter& a, Channel* ch, int id, LDPath p) { return buildTarnTapeDrive(a, ch, id, 0, p); },
         "new TarnTapeDrive\n"},
        {5, [](TarnAdapter& a, Channel* ch, int id, LDPath p) { return buildTarnCDROMDrive(a, ch, id, 0, p); },
         "new TarnCDROMDrive\n"},
        {9, [](TarnAdapter& a, Channel* ch, int id, LDPath p) { return buildTarnOtherDevice(a, ch, id, 0, p); },
         "new TarnOtherDevice\n"},
        {3, [](TarnAdapter& a, Channel* ch, int id, LDPath p) { return buildTarnEnclosure(a, ch, id, 0, p); },
         "new TarnEnclosure\n"},
        {13, [](TarnAdapter& a, Channel* ch, int id, LDPath p) { return buildTarnSES2EnclosureDevice(a, ch, id, 0, p); },
         "new TarnSES2EnclosureDevice\n"},
    };
    int id = 0;
    for (const Case& c : cases) {
        ++id;
        ShortRecord record;
        record.target = uint16_t(id);
        record.type = c.type;
        adapter->addDeviceDef(record.def());
        const LDPath path = makePath({0, 0, 0, 0, uint8_t(id)});
        target(path).inquiry = inquiryData("VND", "DEVICE", "0001", 54, uint8_t(c.type));
        // The same device is built twice, with mask bit 0x01 set and then clear, so a line that is
        // printed regardless of the mask fails the second round.
        for (uint32_t mask : {0x01u, 0x00u}) {
            tarntest::DebugMaskScope scope(mask);
            testing::internal::CaptureStderr();
            Owned<RaidObject> node(c.factory(*adapter, channel, id, path));
            // The capture ends before the assertion, which may leave the test early; otherwise
            // stderr would stay redirected and the next capture could not start.
            const std::string err = testing::internal::GetCapturedStderr();
            ASSERT_NE(node, nullptr) << c.line;
            // One comparison covers both rounds: the line must be found with mask 0x01 and absent
            // with 0x00. It is searched for as a substring, so other trace output does not disturb
            // the check.
            EXPECT_EQ(err.find(c.line) != std::string::npos, mask == 0x01u) << c.line << err;
        }
    }
}

}  // namespace
