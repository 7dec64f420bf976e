/*
 * Supplies the answers of a command that overrides nothing: parse asks for the usage, no word
 * matches and execute fails. WordCommand prints its stored texts as they are, through cliOut().
 */
#include "tarncfg/CliCommand.h"

#include "tarncfg/CliSettings.h"
#include "tarncfg/CliUtil.h"

int CliCommand::parse(char**, int, StorLib*) { return PARSE_USAGE; }
bool CliCommand::matches(const char*) { return false; }
int CliCommand::execute(StorLib*) { return 4; }
void CliCommand::printSummary() {}
void CliCommand::printUsage() {}
bool CliCommand::isHidden() { return false; }

bool WordCommand::matches(const char* word) { return equalsNoCase(word, word_); }

void WordCommand::printSummary() { fputs(summary_, cliOut()); }

void WordCommand::printUsage() { fputs(usage_, cliOut()); }
