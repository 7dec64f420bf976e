#include "tarncfg/VersionCommands.h"

#include "tarncfg/CommandTexts.h"

GetVersionCommand::GetVersionCommand() : WordCommand("GETVERSION", kSummaryGetVersion, kUsageGetVersion) {}
RomUpdateCommand::RomUpdateCommand() : WordCommand("ROMUPDATE", kSummaryRomUpdate, kUsageRomUpdate) {}
PassthroughCommand::PassthroughCommand()
    : WordCommand("PASSTHROUGH", kSummaryPassthrough, kUsagePassthrough, true) {}
