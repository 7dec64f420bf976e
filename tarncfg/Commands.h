// Every command class of tarncfg.
#pragma once

#include "tarncfg/ConfigCommands.h"
#include "tarncfg/CreateCommand.h"
#include "tarncfg/DeviceCommands.h"
#include "tarncfg/GetConfigCommand.h"
#include "tarncfg/VersionCommands.h"
