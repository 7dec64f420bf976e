// Version, firmware and pass-through commands: GETVERSION lists the BIOS and driver versions of every
// controller, ROMUPDATE flashes a controller or enclosure image from a file, and the hidden PASSTHROUGH sends
// one raw SCSI command to a device, taking write data from standard input and printing read data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storlib/Addr.h"
#include "storlib/Enums.h"
#include "tarncfg/CliCommand.h"

class GetVersionCommand : public WordCommand {
public:
    GetVersionCommand();

    int parse(char** words, int count, StorLib* library) override;
    int execute(StorLib* library) override;
    // The command has no usage text.
    void printUsage() override {}
};

class RomUpdateCommand : public WordCommand {
public:
    // The longest image file name taken.
    static constexpr size_t kMaxFileName = 511;

    RomUpdateCommand();

    int parse(char** words, int count, StorLib* library) override;
    int execute(StorLib* library) override;

    const Addr& target() const { return target_; }
    const std::string& file() const { return file_; }
    bool skip() const { return skip_; }

private:
    Addr target_;
    std::string file_;
    bool skip_ = false;
};

class PassthroughCommand : public WordCommand {
public:
    // The largest transfer the command moves, in bytes.
    static constexpr uint32_t kMaxTransfer = 2048;
    // Marks a CDB whose size has no inferred length (not 6, 10 or 12 bytes).
    static constexpr int64_t kNoLength = -1;

    PassthroughCommand();

    int parse(char** words, int count, StorLib* library) override;
    int execute(StorLib* library) override;

    // The transfer length a CDB implies, in bytes: a generic value by CDB size, replaced by one by operation
    // code. kNoLength for a CDB that is not 6, 10 or 12 bytes long.
    static int64_t inferLength(const std::vector<uint8_t>& cdb);

    int32_t controllerIndex() const { return controllerIndex_; }
    int32_t channel() const { return channel_; }
    int32_t device() const { return device_; }
    EnumDirection direction() const { return direction_; }
    uint32_t length() const { return length_; }
    bool overridden() const { return overridden_; }
    const std::vector<uint8_t>& cdb() const { return cdb_; }

private:
    int32_t controllerIndex_ = 0;
    int32_t channel_ = 0;
    int32_t device_ = 0;
    EnumDirection direction_ = DIRECTION_IN;
    uint32_t length_ = 0;
    bool overridden_ = false;
    std::vector<uint8_t> cdb_;
};
