// The controller-wide operations of a Tarn controller: logical-drive creation, rescan, identify, the spare
// test and the enclosure poll that the event fetch runs, with the spare takeover it can start.
#include <cstdint>
#include <map>

#include "platform/seam.h"
#include "storlib/FilterCollection.h"
#include "storlib/LogicalDriveSpec.h"
#include "storlib/Progress.h"
#include "tarn/QrnCommands.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnBasicLogicalDrive.h"
#include "tarn/TarnCreate.h"
#include "tarn/TarnHardDrive.h"
#include "tarn/TarnSlotIdentify.h"

namespace {

constexpr int64_t kPollSeconds = 15;
constexpr int32_t kNoSparesAllowed = 20;

// Controller id -> time of its last enclosure poll.
std::map<int, int64_t>& pollTimes() {
    // Keyed by controller id and not held in the adapter node, so the interval goes on counting
    // when the tree is rebuilt with new nodes.
    static std::map<int, int64_t> table;
    return table;
}

template <typename Visit>
void forEachDrive(TarnAdapter& adapter, Visit visit) {
    FilterCollection drives(&adapter);
    drives.apply("TarnHardDrive", false);
    for (int i = 0; i < drives.size(); ++i) visit(*static_cast<TarnHardDrive*>(drives.elementAt(i)));
}

}  // namespace

Ret TarnAdapter::createLogicalDriveFromSpec(Addr addr, const LogicalDriveSpec& spec) {
    switch (spec.raidLevel) {
        case RAID_LEVEL_0:
        case RAID_LEVEL_1:
        case RAID_LEVEL_10:
        case RAID_LEVEL_SIMPLE_VOLUME:
            return createTarnLogicalDrive(*this, addr, spec);
        default:
            return Ret(Ret::kNotSupported);
    }
}

Ret TarnAdapter::scanForDrives(bool async) {
    QrnRescan rescan(getAdapterID(), ldPath, async);
    return rescan.getResult();
}

Ret TarnAdapter::identifyDevice(bool on) {
    // The answer of each drive is dropped, so one refusal does not keep the others from being
    // switched.
    forEachDrive(*this, [on](TarnHardDrive& drive) { drive.identifyDevice(on); });
    return Ret(Ret::kSuccess);
}

Ret TarnAdapter::testAllSpares() {
    Ret result(Ret::kSuccess);
    uint32_t removed = 0;
    forEachDrive(*this, [&](TarnHardDrive& drive) {
        if (drive.getState() != PD_STATE_HOT_SPARE) return;
        QrnTestUnitReady ready(getAdapterID(), drive.getDevicePath());
        // A spare is removed only on a definite "not ready". When the command itself fails,
        // nothing is known about the drive and it stays a spare.
        if (!ready.isOK() || ready.isReady()) return;
        const Ret answer =
            drive.getArrayUniqueID() == TarnHardDrive::kGlobalSpare ? drive.removeGlobalSpare() : drive.removeDedicatedSpare();
        // A refused removal is neither counted nor reported: of three spares not ready, one of
        // which refuses, the count is 2.
        if (answer.getReturn() == Ret::kSuccess) ++removed;
    });
    result.setUnsignedReturn(removed);
    return result;
}

void TarnAdapter::pollEnclosures() {
    const int64_t now = static_cast<int64_t>(stor::seam::time());
    // try_emplace stores the time only for a controller not seen before, which is then polled at
    // once. With a last poll at 100, a call at 114 returns, one at 115 polls, and one at 90 polls
    // too and stores 90.
    auto [last, first] = pollTimes().try_emplace(getAdapterID(), now);
    if (!first) {
        // A clock set back counts as time passed, so the poll does not stop until it catches up.
        if (now >= last->second && now - last->second < kPollSeconds) return;
        // Stored before the work starts, so the interval runs from the beginning of a poll,
        // however long it takes.
        last->second = now;
    }
    // The slots are refreshed first so that the change check below sees their present state.
    tarnslots::refreshSafteSlots(*this, nullptr);
    if (tarnslots::safteSlotsChanged(*this)) scanForDrives(true);
    Progress progress;
    const Ret running = getProgress(progress);
    // Status 0 means that no logical drive reported a task; drives that could not be asked count
    // as idle here.
    if (running.getReturn() == Ret::kSuccess && progress.getStatus() == 0 && getFeature(featAutoRebuild) == 0) {
        takeOverSpares();
    }
}

Ret TarnAdapter::takeOverSpares() {
    // Refuses only when both limits are 0; one kind of spare is enough to go on.
    if (getLimit(LIMIT_MAX_ASSIGNED_SPARES_PER_ARRAY) == 0 && getLimit(LIMIT_MAX_GLOBAL_SPARES) == 0) {
        Ret r(Ret::kNoSuchObject);
        r.setAPIReturn(kNoSparesAllowed);
        return r;
    }
    FilterCollection logicalDrives(this);
    logicalDrives.apply("TarnBasicLogicalDrive", false);
    for (int i = 0; i < logicalDrives.size(); ++i) {
        auto& logical = *static_cast<TarnBasicLogicalDrive*>(logicalDrives.elementAt(i));
        if (logical.getState() != LD_STATE_CRITICAL) continue;
        // Spares dedicated to this drive first, then the global and unassigned ones.
        const auto dedicated = [&](const TarnHardDrive& d) { return d.getArrayUniqueID() == logical.getUniqueID(); };
        const auto shared = [](const TarnHardDrive& d) {
            return d.getArrayUniqueID() == 0 || d.getArrayUniqueID() == TarnHardDrive::kGlobalSpare;
        };
        // Pass 0 tries the dedicated spares and pass 1 the shared ones, so a shared spare is used
        // only after every dedicated one was refused or none exists.
        for (int pass = 0; pass < 2; ++pass) {
            FilterCollection drives(this);
            drives.apply("TarnHardDrive", false);
            for (int j = 0; j < drives.size(); ++j) {
                auto& spare = *static_cast<TarnHardDrive*>(drives.elementAt(j));
                if (spare.getState() != PD_STATE_HOT_SPARE) continue;
                if (!(pass == 0 ? dedicated(spare) : shared(spare))) continue;
                Ret answer = spare.takeOverFailedMember(logical);
                // One success ends the whole call. With two degraded logical drives, the second
                // waits for a later call.
                if (answer.getReturn() == Ret::kSuccess) return answer;
            }
        }
    }
    // Also reached when nothing was degraded or every spare refused, so success does not prove
    // that a spare was used.
    return Ret(Ret::kSuccess);
}

// Without an entry, the next pollEnclosures of any controller runs at once.
void TarnAdapter::clearPollTimes() { pollTimes().clear(); }
