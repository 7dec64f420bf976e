// CREATE: adds one logical drive to a controller, sized from the free space its member drives share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storlib/LogicalDriveSpec.h"
#include "tarncfg/CliCommand.h"

class Adapter;
class Ret;
class StorLib;

class CreateCommand : public WordCommand {
public:
    // Errors of building the spec; each has its message (buildErrorText).
    enum BuildError : int {
        kBuildOk = 0,
        kWrongDiskCount = 1,
        kNoSpace = 2,
        kTooSmall = 3,
        kDriveUnavailable = 4,
        kStripeTooLarge = 5,
        kMixedInterfaces = 6,
        // A member drive already belongs to another logical drive; its message names both (inUseText).
        kDriveInUse = 7,
    };

    // How long the sync wait pauses between two looks at the clearing task.
    static constexpr uint32_t kSyncPollMs = 5000;
    // The sync wait gives up (exit code 1, with a message) once the new drive's clearing has shown the same
    // percentage for this long: a stuck task must not hold the tool for ever, while a slow clear of a large
    // drive at low priority still advances a percent well within it.
    static constexpr uint32_t kSyncStallLimitMs = 2u * 60u * 60u * 1000u;

    CreateCommand();

    int parse(char** words, int count, StorLib* library) override;
    int execute(StorLib* library) override;

    // The message of a build error; unknown codes give the internal-error text.
    static const char* buildErrorText(int error);

    // Fills the spec's name, priority, RAID level, stripe size, init method, groups and chunk sizes from what
    // parse found and from the controller's tree. Answers a BuildError.
    int buildSpec(Adapter* controller);
    // The message of the last kDriveInUse: which drive, and which logical drive holds it.
    const std::string& inUseText() const { return inUseText_; }

    // What parse found; the spec is complete after buildSpec.
    int32_t controllerIndex() const { return controllerIndex_; }
    EnumRaidLevel raidLevel() const { return raidLevel_; }
    int memberCount() const { return memberCount_; }
    bool noInit() const { return noInit_; }
    bool sync() const { return sync_; }
    int32_t stripeSize() const { return stripeSize_; }
    int32_t legs() const { return legs_; }
    const LogicalDriveSpec& spec() const { return spec_; }

private:
    void resetValues();
    int checkDriveCount() const;
    int sizeChunks(Adapter* controller);
    bool memberInUse(Adapter* controller, const ChunkSpec& chunk);
    bool waitForClear(StorLib* library, const std::vector<int>& earlierDrives);
    void reportNotCreated(const Ret& ret) const;

    int32_t controllerIndex_ = 0;
    EnumRaidLevel raidLevel_ = RAID_LEVEL_UNSET;
    int memberCount_ = 0;
    bool noInit_ = false;
    bool sync_ = false;
    uint32_t requestedSize_ = 0;
    LogicalDriveSpec spec_;
    int32_t stripeSize_ = STRIPE_SIZE_DEFAULT;
    int32_t legs_ = 2;
    const char* nameWord_ = nullptr;
    const char* priorityWord_ = nullptr;
    const char* methodWord_ = nullptr;
    std::string inUseText_;
};
