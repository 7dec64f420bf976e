// Version, firmware and pass-through commands; until they are built they answer with their usage.
#pragma once

#include "tarncfg/CliCommand.h"

class GetVersionCommand : public WordCommand {
public:
    GetVersionCommand();
};

class RomUpdateCommand : public WordCommand {
public:
    RomUpdateCommand();
};

class PassthroughCommand : public WordCommand {
public:
    PassthroughCommand();
};
