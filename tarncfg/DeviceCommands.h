// Device state, task status and rescan commands: SETSTATE turns a ready drive into a global or dedicated hot
// spare, a hot spare back into a ready drive, or starts the rebuild of a defunct drive; GETSTATUS prints the
// background tasks of a controller's logical drives; RESCAN makes a controller look for added or removed
// drives.
#pragma once

#include <cstdint>
#include <cstdio>

#include "storlib/Addr.h"
#include "storlib/Enums.h"
#include "tarncfg/CliCommand.h"

class Progress;

class SetStateCommand : public WordCommand {
public:
    SetStateCommand();

    int parse(char** words, int count, StorLib* library) override;
    int execute(StorLib* library) override;

    int32_t controllerIndex() const { return controllerIndex_; }
    int32_t channel() const { return channel_; }
    int32_t device() const { return device_; }
    EnumPhysicalDeviceState targetState() const { return targetState_; }
    bool dedicated() const { return dedicated_; }
    const AddrCollection& logicalDrives() const { return logicalDrives_; }

private:
    int32_t controllerIndex_ = 0;
    int32_t channel_ = 0;
    int32_t device_ = 0;
    EnumPhysicalDeviceState targetState_ = PD_STATE_READY;
    EnumPhysicalDeviceState currentState_ = PD_STATE_READY;
    bool dedicated_ = false;
    int32_t logicalDriveCount_ = 0;
    AddrCollection logicalDrives_;
};

class GetStatusCommand : public WordCommand {
public:
    GetStatusCommand();

    int parse(char** words, int count, StorLib* library) override;
    int execute(StorLib* library) override;

    int32_t controllerIndex() const { return controllerIndex_; }

    // The block of one task: nothing for no task or a controller-wide scrub, else its operation, target,
    // status and (while running) percentage, and a blank line. Answers whether it printed.
    static bool printTaskBlock(FILE* out, const Progress& task);

private:
    int32_t controllerIndex_ = 0;
    bool printed_ = false;
};

class RescanCommand : public WordCommand {
public:
    RescanCommand();

    int parse(char** words, int count, StorLib* library) override;
    int execute(StorLib* library) override;

    int32_t controllerIndex() const { return controllerIndex_; }
    bool force() const { return force_; }

private:
    int32_t controllerIndex_ = 0;
    bool force_ = false;
};
