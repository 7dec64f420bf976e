// Commands that save, restore, reset or remove configuration; until they are built they answer
// with their usage.
#pragma once

#include "tarncfg/CliCommand.h"

class BackupCommand : public WordCommand {
public:
    BackupCommand();
};

class RestoreCommand : public WordCommand {
public:
    RestoreCommand();
};

class SetConfigCommand : public WordCommand {
public:
    SetConfigCommand();
};

class DeleteCommand : public WordCommand {
public:
    DeleteCommand();
};

class GetXmlCommand : public WordCommand {
public:
    GetXmlCommand();
};
