// The configuration blob against the simulated controller: the backup of a parallel SCSI controller (drive
// records) and of a SAS controller (array, spare and single-volume records), a caller buffer too small,
// the restore of drive records, blobs that cannot be read, and the choice of a free drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storlib/Buffer.h"
#include "storlib/Channel.h"
#include "storlib/FilterCollection.h"
#include "storlib/LogicalDriveSpec.h"
#include "tarn/QrnMetaData.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/TarnConfigBlob.h"
#include "tarn/TarnHardDrive.h"
#include "tarn/tests/FakeController.h"
#include "tarn/tests/TarnSimMachine.h"

namespace {

using tarntest::le32;
using tarntest::setLe32;

using tarntest::AdapterPtr;

constexpr int kSlots = 5;
constexpr uint32_t kRecord = 128 + 20 * kSlots;  // m

// A mirror of drives 0 and 1 and a free drive 2 on a parallel SCSI controller.
const char kScsi[] =
    "controller port=2 driver=tarnraid interface=scsi uniqueid=0x5C510001\n"
    "limits raid=0,1,10 logical=8 globalspares=2 arrayspares=2 raid0=2:8 raid1=2:2 raid10=4:8 metaslots=5\n"
    "drive id=0 blocks=1000000\n"
    "drive id=1 blocks=1000000\n"
    "drive id=2 blocks=2000000\n"
    "array number=0 level=1 name=Mirror uniqueid=0x51A70001 members=0:0,0:1\n";

// On a SAS controller: a mirror, a degraded stripe-of-mirrors is left out by its state, a global spare, a
// single-drive volume and a free drive.
const char kSas[] =
    "controller port=3 driver=tarnraid interface=sas uniqueid=0x5A550001\n"
    "limits raid=0,1,10 logical=8 globalspares=4 arrayspares=2 raid0=2:8 raid1=2:2 raid10=4:8 metaslots=5\n"
    "drive channel=0 id=0 blocks=1000000\n"
    "drive channel=0 id=1 blocks=1000000\n"
    // A global spare carries the record that made it one (signature and the all-ones unique id).
    "drive channel=1 id=0 blocks=1000000 spare=global record=434F5256414E452041525241590000000000000000000000000000000000000000000000FFFFFFFF\n"
    "drive channel=1 id=1 blocks=1000000\n"
    "drive channel=1 id=2 blocks=3000000\n"
    "array number=0 level=1 name=SasMirror uniqueid=0x5A550101 members=0:0,0:1\n"
    "array number=1 level=simple uniqueid=0x5A550102 members=1:1\n";

class TarnConfigBlob : public tarntest::SimulatedControllers {
protected:
    TarnAdapter& build(const char* scenario, int port) {
        load(scenario);
        setAdapterPort(0, port);
        adapter.reset(buildTarnAdapter(0));
        EXPECT_NE(adapter, nullptr);
        machine.clearRequestLog();
        return *adapter;
    }

    Buffer backup() {
        Buffer blob(64 * 1024);
        EXPECT_EQ(adapter->getConfiguration(blob).getReturn(), 0);
        blob.Alloc(le32(blob.Ptr() + 16), true);
        return blob;
    }

    // The record stored on a simulated drive.
    std::vector<uint8_t> storedRecord(int channel, int id) {
        return machine.inspect([&](std::vector<tarnsim::Controller>& cs) {
            for (const tarnsim::Drive& d : cs.at(0).drives) {
                if (d.channel == channel && d.id == id) return d.record;
            }
            return std::vector<uint8_t>{};
        });
    }

    TarnHardDrive* drive(int channelID, int id) const { return tarntest::hardDriveAt(*adapter, channelID, id); }

    std::vector<TarnBasicLogicalDrive*> logicalDrives() const {
        FilterCollection found(adapter.get());
        found.apply("TarnBasicLogicalDrive", false);
        std::vector<TarnBasicLogicalDrive*> out;
        for (int i = 0; i < found.size(); ++i) out.push_back(static_cast<TarnBasicLogicalDrive*>(found.elementAt(i)));
        return out;
    }

    AdapterPtr adapter;
};

struct RecordView {
    uint32_t kind, pathSize, metaSize;
    std::vector<uint32_t> interfaces;
    LDPath path;
    std::vector<uint8_t> metadata;
};

std::vector<RecordView> records(const Buffer& blob) {
    std::vector<RecordView> out;
    const uint8_t* b = blob.Ptr();
    uint32_t at = 1024;
    for (uint32_t i = 0; i < le32(b + 12); ++i) {
        RecordView r;
        r.kind = le32(b + at);
        r.pathSize = le32(b + at + 4);
        r.metaSize = le32(b + at + 8);
        for (int t = 0; t < 20; ++t) r.interfaces.push_back(le32(b + at + 12 + 4 * t));
        std::memcpy(&r.path, b + at + 92, 52);
        r.metadata.assign(b + at + 144, b + at + 144 + r.metaSize);
        out.push_back(r);
        at += 144 + r.metaSize;
    }
    return out;
}

TEST_F(TarnConfigBlob, BackupOfAParallelScsiControllerHoldsADriveRecordPerConfiguredDrive) {
    build(kScsi, 2);
    const Buffer blob = backup();
    ASSERT_EQ(blob.Size(), 1024 + 2 * (144 + kRecord));
    EXPECT_EQ(std::memcmp(blob.Ptr(), "TARN", 4), 0);
    EXPECT_EQ(le32(blob.Ptr() + 4), 1024u);
    EXPECT_EQ(le32(blob.Ptr() + 8), 1u);
    EXPECT_EQ(le32(blob.Ptr() + 12), 2u);
    for (uint32_t i = 20; i < 1024; ++i) ASSERT_EQ(blob[i], 0) << "header byte " << i;
    const auto rs = records(blob);
    ASSERT_EQ(rs.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rs[i].kind, 0u);
        EXPECT_EQ(rs[i].pathSize, 52u);
        EXPECT_EQ(rs[i].metaSize, kRecord);
        EXPECT_EQ(rs[i].interfaces, std::vector<uint32_t>(20, 0x7FFFFFFFu));
        EXPECT_TRUE(isSameLDPath(rs[i].path, drive(0, i)->getDevicePath()));
        EXPECT_EQ(rs[i].metadata, storedRecord(0, i));
    }
}

TEST_F(TarnConfigBlob, BackupOfASasControllerHoldsArraySpareAndSingleVolumeRecords) {
    build(kSas, 3);
    const Buffer blob = backup();
    const auto rs = records(blob);
    ASSERT_EQ(rs.size(), 3u);
    // The mirror, read from the array, with its members' interface types.
    EXPECT_EQ(rs[0].kind, 1u);
    std::vector<uint32_t> mirror(20, 0x7FFFFFFFu);
    mirror[0] = mirror[1] = CHANNEL_TYPE_SAS;
    EXPECT_EQ(rs[0].interfaces, mirror);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rs[0].metadata.data()) + 20, 9), "SasMirror");
    EXPECT_EQ(std::vector<uint8_t>(rs[0].path.path, rs[0].path.path + rs[0].path.length), (std::vector<uint8_t>{0, 1, 0}));
    // Then the spare and the single volume's drive, each with its own interface type first.
    std::vector<uint32_t> single(20, 0x7FFFFFFFu);
    single[0] = CHANNEL_TYPE_SAS;
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(rs[i].kind, 1u);
        EXPECT_EQ(rs[i].interfaces, single);
    }
    EXPECT_TRUE(isSameLDPath(rs[1].path, drive(1, 0)->getDevicePath()));
    EXPECT_TRUE(isSameLDPath(rs[2].path, drive(1, 1)->getDevicePath()));
    EXPECT_EQ(rs[1].metadata, storedRecord(1, 0));
}

TEST_F(TarnConfigBlob, ADegradedArrayIsLeftOutOfTheBackup) {
    build(kSas, 3);
    ASSERT_NE(machine.control("fail port=3 channel=0 id=1").find("ok"), std::string::npos);
    adapter.reset(buildTarnAdapter(0));
    const auto rs = records(backup());
    ASSERT_EQ(rs.size(), 2u);
    for (const RecordView& r : rs) EXPECT_EQ(r.path.length, 5) << "no array record";
}

TEST_F(TarnConfigBlob, ABufferTooSmallIsAnsweredWithoutCopying) {
    build(kScsi, 2);
    Buffer blob(1024 + 2 * (144 + kRecord) - 1);
    EXPECT_EQ(adapter->getConfiguration(blob).getReturn(), -3);
    for (uint32_t i = 0; i < blob.Size(); ++i) ASSERT_EQ(blob[i], 0);
    Buffer exact(1024 + 2 * (144 + kRecord));
    EXPECT_EQ(adapter->getConfiguration(exact).getReturn(), 0);
}

TEST_F(TarnConfigBlob, DriveRecordsAreWrittenBackToTheDrivesTheyCameFrom) {
    build(kScsi, 2);
    Buffer blob = backup();
    // The first record names a drive that is no longer there; the second carries a changed name.
    uint8_t* first = blob.Ptr() + 1024;
    first[92 + 4 + 4] = 9;
    uint8_t* second = first + 144 + kRecord;
    std::memcpy(second + 144 + 20, "Restored", 8);
    EXPECT_EQ(adapter->setConfiguration(blob).getReturn(), 0);
    const auto writes = requests(0x99);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(std::equal(second + 92 + 4, second + 92 + 4 + second[92], writes[0].path().begin()));
    const std::vector<uint8_t> stored = storedRecord(0, 1);
    ASSERT_EQ(stored.size(), kRecord);
    EXPECT_EQ(std::memcmp(stored.data(), second + 144, kRecord), 0);

    // A write the drive refuses makes the answer -9; the other record is still written.
    machine.clearRequestLog();
    machine.control("fault kind=reject op=0x99 times=1");
    const Buffer again = backup();
    Buffer copy(again);
    EXPECT_EQ(adapter->setConfiguration(copy).getReturn(), -9);
    EXPECT_EQ(requests(0x99).size(), 2u);
}

TEST_F(TarnConfigBlob, BlobsThatCannotBeReadAreRefusedBeforeAnythingIsSent) {
    build(kScsi, 2);
    const Buffer good = backup();
    auto changed = [&](auto change) {
        Buffer b(good);
        change(b);
        return b;
    };
    struct Case {
        const char* name;
        Buffer blob;
        int code, api;
    };
    const Case cases[] = {
        {"header only", Buffer(1024, good.Ptr()), -2, 21},
        {"empty", Buffer(), -2, 21},
        {"wrong magic", changed([](Buffer& b) { b[0] = 'X'; }), -2, 21},
        {"no records", changed([](Buffer& b) { setLe32(b.Ptr() + 12, 0); }), 0, 0},
        {"unknown kind", changed([](Buffer& b) { setLe32(b.Ptr() + 1024, 5); }), 0, 0},
        {"more records than the blob holds", changed([](Buffer& b) { setLe32(b.Ptr() + 12, 3); }), -2, 21},
        {"huge record count", changed([](Buffer& b) { setLe32(b.Ptr() + 12, 0xFFFFFFFF); }), -2, 21},
        {"path size", changed([](Buffer& b) { setLe32(b.Ptr() + 1024 + 4, 51); }), -2, 21},
        {"metadata size of another controller",
         changed([](Buffer& b) { setLe32(b.Ptr() + 1024 + 144 + kRecord + 8, kRecord + 20); }), -2, 21},
        {"metadata size beyond the blob",
         changed([](Buffer& b) { setLe32(b.Ptr() + 1024 + 144 + kRecord + 8, 0xFFFFFF00); }), -2, 21},
        {"last record cut short", Buffer(good.Size() - 1, good.Ptr()), -2, 21},
        {"header size", changed([](Buffer& b) { setLe32(b.Ptr() + 4, 512); }), -2, 21},
        {"version", changed([](Buffer& b) { setLe32(b.Ptr() + 8, 2); }), -2, 21},
        {"declared size beyond the bytes", changed([](Buffer& b) { setLe32(b.Ptr() + 16, b.Size() + 1); }), -2, 21},
        {"declared size inside the header", changed([](Buffer& b) { setLe32(b.Ptr() + 16, 100); }), -2, 21},
        {"last record beyond the declared size", changed([](Buffer& b) { setLe32(b.Ptr() + 16, b.Size() - 1); }),
         -2, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.clearRequestLog();
        Buffer blob(c.blob);
        const Ret r = adapter->setConfiguration(blob);
        EXPECT_EQ(r.getReturn(), c.code);
        EXPECT_EQ(r.getAPIReturn(), c.api);
        EXPECT_TRUE(machine.requestLog().empty());
    }
}

// A restore tries a blob on the controller before it deletes anything: the same blob with its first record
// of a kind that applies nothing. That trial tells a controller of another record size only because the
// size of every record is checked before the first record's kind is looked at.
TEST_F(TarnConfigBlob, TheRecordSizeIsCheckedBeforeTheKindOfTheFirstRecord) {
    build(kSas, 3);
    const Buffer good = backup();
    const struct {
        const char* name;
        uint32_t recordSize;
        int code, api;
    } cases[] = {
        {"this controller's size", kRecord, 0, 0},
        {"another controller's size", kRecord + 20, -2, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every record of the blob of the same size, the first of a kind that applies nothing.
        Buffer blob(good);
        uint32_t at = 1024;
        for (uint32_t i = 0; i < le32(blob.Ptr() + 12); ++i) {
            setLe32(blob.Ptr() + at + 8, c.recordSize);
            at += 144 + kRecord;
        }
        setLe32(blob.Ptr() + 1024, 2);
        if (c.recordSize != kRecord) {
            // The records moved apart by the larger size, the blob's size with them.
            Buffer spread(1024 + le32(blob.Ptr() + 12) * (144 + c.recordSize));
            std::memcpy(spread.Ptr(), blob.Ptr(), 1024);
            for (uint32_t i = 0; i < le32(blob.Ptr() + 12); ++i) {
                std::memcpy(spread.Ptr() + 1024 + i * (144 + c.recordSize), blob.Ptr() + 1024 + i * (144 + kRecord),
                            144 + kRecord);
            }
            setLe32(spread.Ptr() + 16, spread.Size());
            blob = spread;
        }
        machine.clearRequestLog();
        const Ret r = adapter->setConfiguration(blob);
        EXPECT_EQ(r.getReturn(), c.code);
        EXPECT_EQ(r.getAPIReturn(), c.api);
        EXPECT_TRUE(machine.requestLog().empty());
    }
}

// A restore in which records fail still applies the others, and names the first that failed: its number,
// and its own failure (the refused command and its step, or why nothing was sent for it).
TEST_F(TarnConfigBlob, TheFirstRecordThatFailedIsNamed) {
    build(kSas, 3);
    const Buffer sas = backup();
    ASSERT_EQ(records(sas).size(), 3u);  // the mirror, the global spare, the single volume
    // Rebuilt on the free drives after the mirror and the volume are gone.
    {
        ASSERT_EQ(logicalDrives().size(), 2u);
        for (TarnBasicLogicalDrive* ld : logicalDrives()) ASSERT_EQ(ld->deleteLogicalDrive().getReturn(), 0);
        ASSERT_EQ(drive(1, 0)->setState(PD_STATE_READY).getReturn(), 0);
        adapter.reset(buildTarnAdapter(0));
    }
    ASSERT_NE(machine.control("fault kind=reject op=0xbc times=1").find("ok"), std::string::npos);
    Buffer blob(sas);
    const Ret r = adapter->setConfiguration(blob);
    EXPECT_EQ(r.getReturn(), -9);
    EXPECT_EQ(r.getSignedReturn(), 1);
    EXPECT_EQ(r.getUnsignedReturn(), 40u);  // the member list of the new mirror
    EXPECT_EQ(r.getSenseKey(), 5u);
    // The global spare and the volume were still made.
    adapter.reset(buildTarnAdapter(0));
    EXPECT_EQ(logicalDrives().size(), 1u);
    FilterCollection drives(adapter.get());
    drives.apply("TarnHardDrive", false);
    int spares = 0;
    for (int i = 0; i < drives.size(); ++i) spares += static_cast<TarnHardDrive*>(drives.elementAt(i))->getState() == PD_STATE_HOT_SPARE;
    EXPECT_EQ(spares, 1);
}

TEST_F(TarnConfigBlob, RebuildFailsForRecordsWithoutAFittingFreeDrive) {
    build(kSas, 3);
    const Buffer sas = backup();
    machine.clearRequestLog();
    // The mirror's record alone: it needs two free drives of its members' size and type; asking for
    // SATA ones finds none, so nothing is created.
    Buffer blob(1024 + 144 + kRecord, sas.Ptr());
    setLe32(blob.Ptr() + 12, 1);
    setLe32(blob.Ptr() + 16, blob.Size());
    for (int t = 0; t < 2; ++t) setLe32(blob.Ptr() + 1024 + 12 + 4 * t, CHANNEL_TYPE_SATA);
    const Ret r = adapter->setConfiguration(blob);
    EXPECT_EQ(r.getReturn(), -9);
    EXPECT_EQ(r.getSignedReturn(), 1);
    EXPECT_EQ(r.getAPIReturn(), tarnblob::kNoFittingDrive);
    EXPECT_TRUE(machine.requestLog().empty());

    // A global spare's record with no free drive of its type.
    Buffer spare(1024 + 144 + kRecord, sas.Ptr());
    std::memcpy(spare.Ptr() + 1024, sas.Ptr() + 1024 + 144 + kRecord, 144 + kRecord);
    setLe32(spare.Ptr() + 12, 1);
    setLe32(spare.Ptr() + 16, spare.Size());
    setLe32(spare.Ptr() + 1024 + 12, CHANNEL_TYPE_SATA);
    EXPECT_EQ(adapter->setConfiguration(spare).getReturn(), -9);
    EXPECT_TRUE(machine.requestLog().empty());
}

// Free SAS drives of three sizes on a controller that has lost its spare.
const char kSasFree[] =
    "controller port=3 driver=tarnraid interface=sas uniqueid=0x5A550001\n"
    "limits raid=0,1,10 logical=8 globalspares=4 arrayspares=2 raid0=2:8 raid1=2:2 raid10=4:8 metaslots=5\n"
    "drive channel=0 id=0 blocks=3000000\n"
    "drive channel=0 id=1 blocks=1000000\n"
    "drive channel=1 id=0 blocks=2000000\n";

TEST_F(TarnConfigBlob, AGlobalSpareIsRebuiltOnTheSmallestFreeDriveOfItsType) {
    build(kSas, 3);
    const Buffer sas = backup();
    Buffer spare(1024 + 144 + kRecord, sas.Ptr());
    std::memcpy(spare.Ptr() + 1024, sas.Ptr() + 1024 + 144 + kRecord, 144 + kRecord);
    setLe32(spare.Ptr() + 12, 1);
    setLe32(spare.Ptr() + 16, spare.Size());

    build(kSasFree, 3);
    EXPECT_EQ(adapter->setConfiguration(spare).getReturn(), 0);
    const auto creates = requests(0xBD);
    ASSERT_FALSE(creates.empty());
    EXPECT_EQ(creates.back().cdb(1), 1);
    const LDPath chosen = drive(0, 1)->getDevicePath();
    EXPECT_EQ(creates.back().path(), std::vector<uint8_t>(chosen.path, chosen.path + chosen.length));
}

// Four free SAS drives and a larger one on a controller whose configuration was lost.
const char kSasBlank[] =
    "controller port=3 driver=tarnraid interface=sas uniqueid=0x5A550001\n"
    "limits raid=0,1,10 logical=8 globalspares=4 arrayspares=2 raid0=2:8 raid1=2:2 raid10=4:8 metaslots=5 "
    "simplevolume=1\n"
    "drive channel=0 id=0 blocks=1000000\n"
    "drive channel=0 id=1 blocks=1000000\n"
    "drive channel=1 id=0 blocks=1000000\n"
    "drive channel=1 id=1 blocks=1000000\n"
    "drive channel=1 id=2 blocks=5000000\n";

TEST_F(TarnConfigBlob, ArraysSparesAndSingleVolumesAreRebuiltOnFreeDrives) {
    build(kSas, 3);
    Buffer blob = backup();
    ASSERT_EQ(records(blob).size(), 3u);

    build(kSasBlank, 3);
    EXPECT_EQ(adapter->setConfiguration(blob).getReturn(), 0);
    struct Seen {
        int level;
        std::string name;
        size_t members;
    };
    const auto arrays = machine.inspect([](std::vector<tarnsim::Controller>& cs) {
        std::vector<Seen> out;
        for (const tarnsim::Array& a : cs.at(0).arrays) {
            const std::string name =
                a.record.size() >= 36 ? std::string(reinterpret_cast<const char*>(a.record.data()) + 20) : "";
            out.push_back({a.level, name.substr(0, 16), a.members.size()});
        }
        return out;
    });
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(arrays[0].level, 1);
    EXPECT_EQ(arrays[0].name, "SasMirror");
    EXPECT_EQ(arrays[0].members, 2u);
    const auto drives = machine.inspect([](std::vector<tarnsim::Controller>& cs) {
        std::pair<int, int> spareAndSingle{0, 0};
        for (const tarnsim::Drive& d : cs.at(0).drives) {
            spareAndSingle.first += d.role == tarnsim::Role::GlobalSpare;
            spareAndSingle.second += d.configuredSingle;
        }
        return spareAndSingle;
    });
    EXPECT_EQ(drives.first, 1);
    EXPECT_EQ(drives.second, 1);

    // The same blob again finds no free drives left for the mirror: the other records are still tried.
    adapter.reset(buildTarnAdapter(0));
    EXPECT_EQ(adapter->setConfiguration(blob).getReturn(), -9);
}

// An array record that cannot be completed gives back the drives it took: the intact mirror after it is
// still rebuilt on them.
TEST_F(TarnConfigBlob, AnIncompleteArrayLeavesItsDrivesToTheArraysAfterIt) {
    build(kSas, 3);
    const Buffer sas = backup();
    // The mirror's record twice; the first copy claims a third member of a type the controller lacks.
    Buffer blob(1024 + 2 * (144 + kRecord), sas.Ptr());
    std::memcpy(blob.Ptr() + 1024 + 144 + kRecord, sas.Ptr() + 1024, 144 + kRecord);
    setLe32(blob.Ptr() + 12, 2);
    setLe32(blob.Ptr() + 16, blob.Size());
    uint8_t* first = blob.Ptr() + 1024;
    setLe32(first + 12 + 4 * 2, CHANNEL_TYPE_SATA);
    first[144 + 62] = 3;

    // Exactly two free SAS drives of the mirror's size.
    build("controller port=3 driver=tarnraid interface=sas uniqueid=0x5A550001\n"
          "limits raid=0,1,10 logical=8 globalspares=4 arrayspares=2 raid0=2:8 raid1=2:2 raid10=4:8 metaslots=5\n"
          "drive channel=0 id=0 blocks=1000000\n"
          "drive channel=1 id=0 blocks=1000000\n",
          3);
    EXPECT_EQ(adapter->setConfiguration(blob).getReturn(), -9);
    const auto arrays = machine.inspect([](std::vector<tarnsim::Controller>& cs) {
        std::vector<size_t> members;
        for (const tarnsim::Array& a : cs.at(0).arrays) members.push_back(a.members.size());
        return members;
    });
    EXPECT_EQ(arrays, std::vector<size_t>{2});
}

// A dedicated spare is restored after the arrays, to the array rebuilt from the record its own record
// names, although that array got a new unique id; global spares stay global.
TEST_F(TarnConfigBlob, ADedicatedSpareIsAssignedToItsRebuiltArray) {
    build(kSas, 3);
    TarnBasicLogicalDrive* mirror = nullptr;
    FilterCollection lds(adapter.get());
    lds.apply("TarnBasicLogicalDrive", false);
    for (int i = 0; i < lds.size(); ++i) {
        auto* ld = static_cast<TarnBasicLogicalDrive*>(lds.elementAt(i));
        if (ld->getRaidLevel() == RAID_LEVEL_1) mirror = ld;
    }
    ASSERT_NE(mirror, nullptr);
    ASSERT_EQ(drive(1, 2)->assignDedicatedSpare(*mirror).getReturn(), 0);
    adapter.reset(buildTarnAdapter(0));
    Buffer blob = backup();
    const auto rs = records(blob);
    ASSERT_EQ(rs.size(), 4u);
    EXPECT_EQ(rs[3].metadata[18], 1) << "the spare's own record";

    build(kSasBlank, 3);
    EXPECT_EQ(adapter->setConfiguration(blob).getReturn(), 0);
    struct Roles {
        uint32_t mirror = 0;
        int arrays = 0, globals = 0, dedicated = 0, singles = 0;
        uint32_t spareOf = 0;
        int spareChannel = -1, spareID = -1;
    };
    const Roles seen = machine.inspect([](std::vector<tarnsim::Controller>& cs) {
        Roles r;
        for (const tarnsim::Array& a : cs.at(0).arrays) {
            ++r.arrays;
            r.mirror = a.uniqueId;
        }
        for (const tarnsim::Drive& d : cs.at(0).drives) {
            r.globals += d.role == tarnsim::Role::GlobalSpare;
            r.singles += d.configuredSingle;
            if (d.role == tarnsim::Role::DedicatedSpare) {
                ++r.dedicated;
                r.spareOf = d.spareOf;
                r.spareChannel = d.channel;
                r.spareID = d.id;
            }
        }
        return r;
    });
    EXPECT_EQ(seen.arrays, 1);
    EXPECT_EQ(seen.globals, 1);
    EXPECT_EQ(seen.singles, 1);
    ASSERT_EQ(seen.dedicated, 1);
    EXPECT_EQ(seen.spareOf, seen.mirror);
    EXPECT_NE(seen.mirror, 0x5A550101u) << "the rebuilt array has an id of its own";
    // The only drive left that can stand in for the mirror's members.
    EXPECT_EQ(seen.spareChannel, 1);
    EXPECT_EQ(seen.spareID, 2);
}

// A dedicated spare whose array was not rebuilt cannot be placed; the rest still is.
TEST_F(TarnConfigBlob, ADedicatedSpareWithoutItsArrayFails) {
    build(kSas, 3);
    TarnBasicLogicalDrive* mirror = nullptr;
    FilterCollection lds(adapter.get());
    lds.apply("TarnBasicLogicalDrive", false);
    for (int i = 0; i < lds.size(); ++i) {
        auto* ld = static_cast<TarnBasicLogicalDrive*>(lds.elementAt(i));
        if (ld->getRaidLevel() == RAID_LEVEL_1) mirror = ld;
    }
    ASSERT_NE(mirror, nullptr);
    ASSERT_EQ(drive(1, 2)->assignDedicatedSpare(*mirror).getReturn(), 0);
    adapter.reset(buildTarnAdapter(0));
    const Buffer full = backup();
    // Only the spares and the single volume: the mirror's record is left out.
    Buffer blob(full.Size() - (144 + kRecord));
    std::memcpy(blob.Ptr(), full.Ptr(), 1024);
    std::memcpy(blob.Ptr() + 1024, full.Ptr() + 1024 + 144 + kRecord, blob.Size() - 1024);
    setLe32(blob.Ptr() + 12, 3);
    setLe32(blob.Ptr() + 16, blob.Size());

    build(kSasBlank, 3);
    EXPECT_EQ(adapter->setConfiguration(blob).getReturn(), -9);
    const auto roles = machine.inspect([](std::vector<tarnsim::Controller>& cs) {
        std::pair<int, int> globalAndDedicated{0, 0};
        for (const tarnsim::Drive& d : cs.at(0).drives) {
            globalAndDedicated.first += d.role == tarnsim::Role::GlobalSpare;
            globalAndDedicated.second += d.role == tarnsim::Role::DedicatedSpare;
        }
        return globalAndDedicated;
    });
    EXPECT_EQ(roles, (std::pair<int, int>{1, 0}));
}

// A dedicated spare is placed on the controller read afresh: a read that left part of it out (the rebuilt
// array's record, the page that lists the drives) places nothing and says so, rather than that the array was
// not rebuilt or that no drive fits.
TEST_F(TarnConfigBlob, ADedicatedSpareIsNotPlacedOnAnIncompleteRead) {
    const char* faults[] = {
        "fault kind=ioctl port=3 op=0x5a b2=1 path=000100",  // the rebuilt mirror's record
        "fault kind=reject port=3 op=0x5a b2=1 path=0000",   // the physical-device page
    };
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        build(kSas, 3);
        TarnBasicLogicalDrive* mirror = nullptr;
        for (TarnBasicLogicalDrive* ld : logicalDrives()) {
            if (ld->getRaidLevel() == RAID_LEVEL_1) mirror = ld;
        }
        ASSERT_NE(mirror, nullptr);
        ASSERT_EQ(drive(1, 2)->assignDedicatedSpare(*mirror).getReturn(), 0);
        adapter.reset(buildTarnAdapter(0));
        Buffer blob = backup();
        ASSERT_EQ(records(blob).size(), 4u);

        build(kSasBlank, 3);
        ASSERT_EQ(machine.control(fault), "ok\n");
        const Ret r = adapter->setConfiguration(blob);
        EXPECT_EQ(r.getReturn(), -9);
        EXPECT_EQ(r.getSignedReturn(), 4) << "the spare's record";
        EXPECT_EQ(r.getAPIReturn(), tarnblob::kRereadIncomplete);
        const int dedicated = machine.inspect([](std::vector<tarnsim::Controller>& cs) {
            int n = 0;
            for (const tarnsim::Drive& d : cs.at(0).drives) n += d.role == tarnsim::Role::DedicatedSpare;
            return n;
        });
        EXPECT_EQ(dedicated, 0);
        machine.control("clearfaults");
    }
}

TEST(TarnRebuildSpec, ArrayRequestsFromTheirRecords) {
    struct Case {
        const char* name;
        uint16_t mirror, members, stripeField;
        uint8_t priority;
        EnumRaidLevel level;
        EnumStripeSize stripe;
        int initMethod, taskPriority;
    };
    const Case cases[] = {
        {"mirror", 1, 2, 128, 8, RAID_LEVEL_1, STRIPE_SIZE_DEFAULT, 1, 2},
        {"stripe of mirrors", 1, 4, 64, 64, RAID_LEVEL_10, STRIPE_SIZE_32K, 1, 0},
        {"stripe", 0, 3, 128, 16, RAID_LEVEL_0, STRIPE_SIZE_64K, 3, 1},
        {"unknown mirror flag keeps the reset level", 7, 2, 32, 0, LogicalDriveSpec().raidLevel,
         STRIPE_SIZE_16K, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QrnMetaData record(kRecord, kSlots);
        record.setMirrorFlag(c.mirror);
        record.setMemberCount(c.members);
        record.setStripeField(c.stripeField);
        record.setPriority(c.priority);
        record.setName("Backed Up");
        LogicalDriveSpec spec;
        spec.addChunk(0, 1, 0, 10, 0, CHUNK_TYPE_NORMAL);
        arraySpecFromRecord(record, spec);
        EXPECT_EQ(spec.raidLevel, c.level);
        EXPECT_EQ(spec.stripeSize, c.stripe);
        EXPECT_EQ(spec.readCache, 2);
        EXPECT_EQ(spec.writeCache, 1);
        EXPECT_EQ(spec.initMethod, c.initMethod);
        EXPECT_EQ(spec.taskPriority, c.taskPriority);
        EXPECT_STREQ(spec.getName(), "Backed Up");
        EXPECT_EQ(spec.getChunkCount(), 0u);
    }
}

TEST(TarnBestFit, ChoosesTheSmallestDriveThatIsLargeEnough) {
    LDPath path{};
    auto make = [&](uint32_t size) {
        return std::make_unique<TarnHardDrive>(nullptr, nullptr, 0, size, PD_STATE_READY, "V", "M", "S", "F",
                                               false, HD_CACHE_WRITE_THROUGH, false, false, false, "", path, false,
                                               false);
    };
    auto d1000 = make(1000);
    auto d2000 = make(2000);
    auto d1000b = make(1000);
    const uint32_t type = static_cast<uint32_t>(d1000->getInterfaceType());
    struct Case {
        const char* name;
        std::vector<TarnHardDrive*> drives;
        uint32_t needed;
        uint32_t type;
        int expected;
    };
    const Case cases[] = {
        {"smallest that fits", {d2000.get(), d1000.get()}, 900, type, 1},
        {"only the larger fits", {d1000.get(), d2000.get()}, 1500, type, 1},
        {"exact size", {d2000.get(), d1000.get()}, 1000, type, 1},
        {"none large enough", {d1000.get(), d2000.get()}, 2500, type, -1},
        {"first of equals", {d2000.get(), d1000.get(), d1000b.get()}, 0, type, 1},
        {"other interface type", {d1000.get(), d2000.get()}, 900, type + 1, -1},
        {"empty list", {}, 0, type, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bestFitDrive(c.drives, c.needed, c.type), c.expected);
    }
}

}  // namespace
