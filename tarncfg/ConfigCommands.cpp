#include "tarncfg/ConfigCommands.h"

#include "tarncfg/CommandTexts.h"

BackupCommand::BackupCommand() : WordCommand("BACKUP", kSummaryBackup, kUsageBackup) {}
RestoreCommand::RestoreCommand() : WordCommand("RESTORE", kSummaryRestore, kUsageRestore) {}
SetConfigCommand::SetConfigCommand() : WordCommand("SETCONFIG", kSummarySetConfig, kUsageSetConfig) {}
DeleteCommand::DeleteCommand() : WordCommand("DELETE", kSummaryDelete, kUsageDelete) {}
GetXmlCommand::GetXmlCommand() : WordCommand("GETXML", kSummaryGetXml, kUsageGetXml, true) {}
