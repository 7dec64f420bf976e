// Device state, task status and rescan commands; until they are built they answer with their usage.
#pragma once

#include "tarncfg/CliCommand.h"

class SetStateCommand : public WordCommand {
public:
    SetStateCommand();
};

class GetStatusCommand : public WordCommand {
public:
    GetStatusCommand();
};

class RescanCommand : public WordCommand {
public:
    RescanCommand();
};
