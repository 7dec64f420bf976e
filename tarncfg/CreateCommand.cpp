#include "tarncfg/CreateCommand.h"

#include "tarncfg/CommandTexts.h"

CreateCommand::CreateCommand() : WordCommand("CREATE", kSummaryCreate, kUsageCreate) {}
