#include "tarncfg/DeviceCommands.h"

#include "tarncfg/CommandTexts.h"

SetStateCommand::SetStateCommand() : WordCommand("SETSTATE", kSummarySetState, kUsageSetState) {}
GetStatusCommand::GetStatusCommand() : WordCommand("GETSTATUS", kSummaryGetStatus, kUsageGetStatus) {}
RescanCommand::RescanCommand() : WordCommand("RESCAN", kSummaryRescan, kUsageRescan) {}
