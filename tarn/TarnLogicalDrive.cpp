// The logical drives of a Tarn controller as a rescan finds them: arrays described by the metadata record
// on their members, and single drives the controller shows as simple volumes.
#include <algorithm>
#include <optional>
#include <string>

#include "storlib/Channel.h"
#include "storlib/LogicalDrive.h"
#include "storlib/Progress.h"
#include "tarn/QrnCommands.h"
#include "tarn/QrnMetaData.h"
#include "tarn/QrnPages.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/TarnDiscovery.h"
#include "tarn/TarnFactories.h"
#include "tarn/TarnHardDrive.h"

namespace {

constexpr int kMissingMember = 2;  // member status word of a member the array has lost

struct States {
    EnumLogicalDeviceState state;
    EnumLogicalDeviceSubState subState;
};

// The controller's status and sub-status codes in the object model's terms. Only arrays report code 6.
States statesOf(const QrnConfigPage& entry, bool array) {
    States s{};
    switch (entry.getStateCode()) {
        case 1:
            s.state = LD_STATE_OFFLINE;
            break;
        case 2:
            s.state = LD_STATE_CRITICAL;
            break;
        default:
            s.state = LD_STATE_OKAY;
            break;
    }
    switch (entry.getSubStateCode()) {
        case 1:
            s.subState = LD_SUBSTATE_UNINITIALISED;
            break;
        case 2:
            s.subState = LD_SUBSTATE_CLEARING;
            s.state = LD_STATE_OFFLINE;
            break;
        case 6:
            s.subState = array ? LD_SUBSTATE_ARRAY_STATUS_6 : LD_SUBSTATE_NONE;
            break;
        default:
            s.subState = LD_SUBSTATE_NONE;
            break;
    }
    return s;
}

// Name, stripe size and the Windows disk showing the logical drive.
void describe(TarnBasicLogicalDrive& ld, const QrnMetaData& record) {
    ld.storeName(reinterpret_cast<const char*>(record.getBytes() + 20));
    ld.setStripeSize(record.getStripeField() / 2);
}

// The Windows disk showing the logical drive, looked up once its OS address is known.
void findDisk(TarnBasicLogicalDrive& ld, const TarnAdapter& controller) {
    const std::string disk = getOSDiskNumber(static_cast<uint8_t>(controller.getScsiPort()),
                                             static_cast<uint8_t>(ld.getOSPathID()),
                                             static_cast<uint8_t>(ld.getOSTargetID()));
    ld.setDescriptor(disk.c_str());
}

int metadataSize(const TarnAdapter& controller) { return QrnMetaData::recordSize(controller.getMetadataMembers()); }

}  // namespace

LogicalDrive* buildTarnLogicalDrive(TarnAdapter& controller, const QrnConfigPage& entry) {
    const int adapter = controller.getAdapterID();
    const LDPath base = controller.getLDPath();
    const LDPath relative = entry.getLDPath();
    // A path that does not fit after the controller's would address the controller itself.
    if (size_t(base.length) + relative.length > LDPath::kMaxLength) return nullptr;
    const LDPath path = extendLDPath(base, relative);

    // The number is the array's whether or not its record can be read: an array left out must not hand
    // its number on to the logical drives found after it.
    const int id = controller.allocateLogicalDriveID(path);
    const Addr self(static_cast<uint32_t>(adapter), Addr::kUnset, static_cast<uint32_t>(id), Addr::kUnset,
                    Addr::kUnset);

    const int recordSize = metadataSize(controller);
    const auto members = static_cast<uint8_t>(controller.getMetadataMembers());
    QrnDeviceFuncPage functions(adapter, path);
    QrnMetaData record(recordSize, members);
    {
        QrnReadMetaData read(adapter, path, recordSize);
        const Ret answer = read.readFromArray(record);
        if (answer.getReturn() != Ret::kSuccess) {
            controller.addUnreadPart({UnreadPart::kLogicalDriveRecord, self, answer});
            return nullptr;
        }
    }
    // Members the walk may look at: those the record claims, never more than it holds.
    const int claimed = std::min<int>(record.getMemberCount(), QrnMetaData::kMemberViews);

    std::optional<int> rebuildIndex;
    if (entry.getStateCode() == 2 && functions.isOK()) {
        for (int i = 0; i < claimed; ++i) {
            if (functions.getMemberState(i) == 3) {
                rebuildIndex = i;
                break;
            }
        }
    }

    const States states = statesOf(entry, true);
    const uint32_t dataSpace = record.getDataSize() / 2048;
    EnumRaidLevel level = RAID_LEVEL_0;
    uint32_t paritySpace = 0;
    int groupSize = 1;
    switch (entry.getObjectKind()) {
        case 3:
            level = RAID_LEVEL_1;
            paritySpace = dataSpace;
            break;
        case 4:
            level = RAID_LEVEL_10;
            paritySpace = dataSpace;
            groupSize = 2;
            break;
        default:
            break;
    }

    auto* ld = new TarnBasicLogicalDrive(&controller, id, states.state, level, dataSpace, paritySpace, false,
                                         EnumLogicalDriveCacheMode(0), true, 0, path, false, entry.getUniqueID(),
                                         states.subState, entry.getTargetID(), entry.getChannel());
    describe(*ld, record);
    findDisk(*ld, controller);

    bool osPartitionTaken = false;
    for (int i = 0; i < claimed; ++i) {
        QrnStoredMember* member = record.getMember(i);
        if (member == nullptr) break;  // the record holds no more entries
        const int channelID = member->getChannel();
        const int deviceID = member->getDevice();
        const uint32_t start = member->getStartBlock();
        const uint32_t count = member->getLastBlock() - start + 1;
        const int group = groupSize == 1 ? 0 : i / 2;
        // A member's path is one byte longer than the array's; without room for it, the member's commands
        // would reach the array itself.
        if (path.length >= LDPath::kMaxLength) break;
        LDPath index{};
        index.length = 1;
        index.path[0] = static_cast<uint8_t>(i);
        const LDPath memberPath = extendLDPath(path, index);
        const uint16_t status = member->getWord0();
        if (status == kMissingMember) {
            ld->setHasMissingMembers(true);
            continue;
        }

        Channel* channel = controller.findChannel(channelID);
        TarnHardDrive* drive = nullptr;
        if (status == 0 || status == 1) {
            drive = static_cast<TarnHardDrive*>(buildTarnHardDrive(controller, channel, deviceID, 0, memberPath,
                                       status == 0 ? PD_STATE_ONLINE : PD_STATE_DEFUNCT));
        }
        if (drive == nullptr) continue;  // nothing to attach the member's extent to

        // The drive must carry this array's record; a drive holding another array's record, or none that
        // can be read, is left out without counting as missing.
        QrnMetaData own(recordSize, members);
        QrnReadMetaData read(adapter, drive->getDevicePath(), recordSize);
        const Ret answer = read.readFromDevice(own);
        // A member the array reports present must answer; a failed member's disk may well not.
        if (answer.getReturn() != Ret::kSuccess && status == 0) {
            controller.addUnreadPart({UnreadPart::kMemberRecord,
                                      Addr(self.getAdapterID(), Addr::kUnset, self.getLogicalDriveID(),
                                           static_cast<uint32_t>(channelID), static_cast<uint32_t>(deviceID)),
                                      answer});
        }
        if (answer.getReturn() != Ret::kSuccess || own.getUniqueID() != record.getUniqueID()) {
            // The factory may have hung nodes of its own below the drive (the phys of a SAS disk).
            drive->deleteAllChildren();
            delete drive;
            continue;
        }
        ld->addChild(new Chunk(channelID, deviceID, start, count, 0, group));
        channel->addChild(drive);
        drive->setMemberPath(memberPath);
        drive->setArrayUniqueID(ld->getUniqueID());
        if (status == 0) {
            drive->setDriveState(PD_STATE_ONLINE);
        } else {
            drive->setDriveState(PD_STATE_DEFUNCT);
            if (record.getByte73() == 2 && !rebuildIndex) drive->setDriveState(PD_STATE_REBUILDING);
            if (entry.getStateCode() == 2) {
                QrnTestUnitReady ready(adapter, drive->getDevicePath());
                if (ready.isOK()) {
                    Progress progress;
                    const Ret read = ld->getProgress(progress);
                    if (read.getReturn() == Ret::kSuccess && progress.getType() == TASK_TYPE_REBUILD &&
                        rebuildIndex == i) {
                        drive->setDriveState(PD_STATE_REBUILDING);
                    } else {
                        drive->setRebuildCandidate(true);
                    }
                }
            }
        }

        // The boot volume shows through its first member; a mirror may show it through its second.
        const bool mirrored = level == RAID_LEVEL_1 || level == RAID_LEVEL_10;
        if (states.state != LD_STATE_OFFLINE && !osPartitionTaken && (i == 0 || (i == 1 && mirrored)) &&
            drive->getState() == PD_STATE_ONLINE) {
            ld->setOSPartition(drive->getOSPartitionInfo());
            osPartitionTaken = true;
        }
    }
    return ld;
}

LogicalDrive* buildTarnSimpleVolume(TarnAdapter& controller, HardDrive& node, const QrnConfigPage& entry) {
    auto* tarnDrive = dynamic_cast<TarnHardDrive*>(&node);
    if (tarnDrive == nullptr) return nullptr;
    TarnHardDrive& drive = *tarnDrive;
    const int adapter = controller.getAdapterID();
    const int recordSize = metadataSize(controller);
    QrnMetaData record(recordSize, static_cast<uint8_t>(controller.getMetadataMembers()));
    {
        QrnReadMetaData read(adapter, drive.getDevicePath(), recordSize);
        if (read.readFromDevice(record).getReturn() != Ret::kSuccess) record.clear();
    }
    QrnTestUnitReady ready(adapter, drive.getDevicePath());
    const bool answered = ready.isOK();

    const States states = statesOf(entry, false);
    const uint32_t size = entry.getSize() != 0 ? entry.getSize() : drive.getSize();
    const bool blocked = entry.getSubStateCode() == 5;
    auto* ld = new TarnBasicLogicalDrive(&controller, controller.allocateLogicalDriveID(drive.getMemberPath()),
                                         states.state, RAID_LEVEL_SIMPLE_VOLUME, size / 2048, 0, blocked,
                                         EnumLogicalDriveCacheMode(0), true, 0, drive.getMemberPath(),
                                         drive.getOSPartitionInfo(), entry.getUniqueID(), states.subState,
                                         entry.getTargetID(), entry.getChannel());
    describe(*ld, record);
    findDisk(*ld, controller);
    const int channelID = drive.getChannel() != nullptr ? drive.getChannel()->getChannelID() : 0;
    ld->addChild(new Chunk(channelID, drive.getDeviceID(), 0, size, 0, 0));
    drive.setArrayUniqueID(ld->getUniqueID());
    drive.setDriveState(answered ? PD_STATE_ONLINE : PD_STATE_DEFUNCT);
    return ld;
}
