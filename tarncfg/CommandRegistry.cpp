/*
 * Keeps an owned table of command objects and runs the one whose word is the second on the command
 * line. The table must be filled before dispatch, or no word matches and the help shows its banner
 * without summaries. Dispatch lets the chosen command parse the words into its own fields,
 * executes it only when that succeeds, and turns either outcome into a message and a run status.
 */
#include "tarncfg/CommandRegistry.h"

#include "tarncfg/CliSettings.h"
#include "tarncfg/Commands.h"
#include "tarncfg/GetConfigCommand.h"
#include "tarncfg/IncompleteRead.h"

namespace {
constexpr const char* kFamilyWord = "Vorx";
constexpr const char* kMakerName = "Corvane";
// Major and minor are separate integers, not a decimal fraction: 3 and 10 print as "Version 3.10".
constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 10;
constexpr int kBuild = 4244;
}  // namespace

// Only the pointer to the words is kept, so the array must outlive the registry.
CommandRegistry::CommandRegistry(char** words, int count) : words_(words), wordCount_(count) {}

CommandRegistry::~CommandRegistry() {
    for (int i = 0; i < count_; ++i) delete commands_[i];
}

bool CommandRegistry::add(CliCommand* command) {
    // count_ is also the next free slot: with 199 stored the new command goes to index 199, and
    // with 200 it is deleted, so the caller must not use the pointer after a false answer.
    if (count_ >= kCapacity) {
        delete command;
        return false;
    }
    commands_[count_++] = command;
    return true;
}

// Dispatch takes the first match, so a command whose word an earlier one also matches would never
// run.
void CommandRegistry::addStandardCommands() {
    add(new BackupCommand);
    add(new CreateCommand);
    add(new DeleteCommand);
    add(new GetConfigCommand);
    add(new GetStatusCommand);
    add(new GetVersionCommand);
    add(new GetXmlCommand);
    add(new PassthroughCommand);
    add(new RescanCommand);
    add(new RestoreCommand);
    add(new RomUpdateCommand);
    add(new SetConfigCommand);
    add(new SetStateCommand);
}

void CommandRegistry::printGeneralHelp() {
    FILE* out = cliOut();
    fputs("\n", out);
    fprintf(out, "  | %s |  %s uniform command line interface\n", kFamilyWord, kMakerName);
    fprintf(out, "  | %s |  Version %d.%d (B%d)\n", kFamilyWord, kVersionMajor, kVersionMinor, kBuild);
    fputs("\n", out);
    for (int i = 0; i < count_; ++i) {
        if (!commands_[i]->isHidden() || cliSettings.developerMode) commands_[i]->printSummary();
    }
    fputs("\n", out);
}

int CommandRegistry::dispatch(StorLib* library) {
    FILE* out = cliOut();
    FILE* err = cliErr();
    CliCommand* command = nullptr;
    if (wordCount_ > 1) {
        for (int i = 0; i < count_ && !command; ++i) {
            if (commands_[i]->matches(words_[1])) command = commands_[i];
        }
    }
    if (!command) {
        printGeneralHelp();
        return 1;
    }

    switch (command->parse(words_, wordCount_, library)) {
    case PARSE_OK: {
        fputs("\n", out);
        // On an incompletely read configuration a command that acts is stopped here, before
        // execute can change anything.
        const ConfigurationUse use = configurationUseOf(*command);
        if (!cliSettings.wholeConfiguration && use == ConfigurationUse::Acts) {
            fputs(kNotRunOnIncompleteConfiguration, out);
            fputs("\nCommand aborted.\n", out);
            return EXECUTE_ABORTED;
        }
        int result = command->execute(library);
        if (cliSettings.traceMode) fprintf(err, "returns: %d\n", result);
        // A command that shows still prints what was read, but its success becomes EXECUTE_FAILED
        // so that a calling script does not take partial output for whole. Its own failure or
        // abort falls through to the usual messages.
        if (result == EXECUTE_OK && !cliSettings.wholeConfiguration && use == ConfigurationUse::Shows) {
            fputs(kCompletedOnIncompleteConfiguration, out);
            return EXECUTE_FAILED;
        }
        if (result == EXECUTE_OK) {
            fputs("\nCommand completed successfully.\n", out);
        } else if (result == EXECUTE_ABORTED) {
            fputs("\nCommand aborted.\n", out);
        } else {
            fputs("\nCommand failed.\n", out);
        }
        return result;
    }
    case PARSE_ABORTED:
        fputs("\nCommand aborted.\n", out);
        return 2;
    case PARSE_USAGE:
        // A hidden command is absent from the general help outside developer mode; its usage text
        // still follows that help.
        if (command->isHidden() && !cliSettings.developerMode) {
            printGeneralHelp();
        } else {
            fputs("\n", out);
        }
        command->printUsage();
        return 1;
    case PARSE_NOT_LEGAL:
        fputs("Operation currently not legal.\n", err);
        return 1;
    case PARSE_NO_HARDWARE:
        fputs("Command aborted.  No hardware found.\n", err);
        return 1;
    case PARSE_BAD_CONTROLLER:
        fputs("Invalid controller number.\n", err);
        return 1;
    case PARSE_NO_SUCH_ITEM:
        fputs("Item(s) specified in parameters do not exist.\n", out);
        return 1;
    default:
        printGeneralHelp();
        return 1;
    }
}
