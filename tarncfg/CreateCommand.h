// CREATE: until it is built it answers with its usage.
#pragma once

#include "tarncfg/CliCommand.h"

class CreateCommand : public WordCommand {
public:
    CreateCommand();
};
