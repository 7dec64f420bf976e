// Commands that save, restore, reset or remove configuration: BACKUP, RESTORE, SETCONFIG, DELETE and the
// hidden GETXML.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarncfg/CliCommand.h"

class StorLib;

// The size of a backup file and of the part of a file RESTORE reads: the controller's configuration blob
// at the start, filler after it.
constexpr uint32_t kConfigImageSize = 0x20000;

class BackupCommand : public WordCommand {
public:
    BackupCommand();
    int parse(char** words, int count, StorLib* library) override;
    int execute(StorLib* library) override;

    int32_t controllerIndex() const { return controllerIndex_; }
    const std::string& fileName() const { return fileName_; }

protected:
    BackupCommand(const char* word, const char* summary, const char* usage);

    int32_t controllerIndex_ = 0;
    std::string fileName_;
};

// RESTORE reads the words as BACKUP does.
class RestoreCommand : public BackupCommand {
public:
    RestoreCommand();
    int execute(StorLib* library) override;
};

class SetConfigCommand : public WordCommand {
public:
    SetConfigCommand();
    int parse(char** words, int count, StorLib* library) override;
    int execute(StorLib* library) override;

    int32_t controllerIndex() const { return controllerIndex_; }

private:
    int32_t controllerIndex_ = 0;
};

class DeleteCommand : public WordCommand {
public:
    DeleteCommand();
    int parse(char** words, int count, StorLib* library) override;
    int execute(StorLib* library) override;

    int32_t controllerIndex() const { return controllerIndex_; }
    int32_t logicalDriveIndex() const { return logicalDriveIndex_; }

private:
    int32_t controllerIndex_ = 0;
    int32_t logicalDriveIndex_ = 0;
};

class GetXmlCommand : public WordCommand {
public:
    GetXmlCommand();
    int parse(char** words, int count, StorLib* library) override;
    int execute(StorLib* library) override;
};

// What a reset of the controller left undone.
struct ResetOutcome {
    bool controllerFound = false;      // the controller was there after the deletions
    bool readWhole = true;             // it was read whole after them (else no hot spare was touched)
    std::vector<uint32_t> notDeleted;  // ids of the logical drives whose deletion failed
    int sparesKept = 0;                // hot spares that could not be returned to ready
};

// What RESTORE and SETCONFIG do before a configuration is written: stop and delete every logical drive of
// the controller, rebuild the tree and return every hard drive that is not ready to ready. A failure does
// not stop the rest; each deletion and each hot spare that failed is said on standard output with its
// step and cause.
ResetOutcome clearControllerConfiguration(StorLib* library, int32_t controllerIndex);

// Reads the controller afresh: true when it holds no logical drive and no hot spare; otherwise says what it
// holds (or that it could not be read).
bool resetIsComplete(StorLib* library, int32_t controllerIndex);
