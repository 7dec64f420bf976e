#include "tarncfg/IncompleteRead.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "storlib/Adapter.h"
#include "storlib/Ret.h"
#include "storlib/StorLib.h"
#include "tarncfg/CliCommand.h"
#include "tarncfg/CliSettings.h"
#include "tarncfg/CliUtil.h"
#include "tarncfg/FailureText.h"

namespace {

struct CommandUse {
    const char* word;
    ConfigurationUse use;
};

// DELETE and SETSTATE find their logical drives by number, CREATE takes the drives the tree shows as free,
// SETCONFIG and RESTORE delete what the tree shows, BACKUP saves it: on a tree that lacks a logical drive
// each of them would act on the wrong objects or leave some out. GETXML reads the configuration again
// itself and says what that read left out.
constexpr CommandUse kCommandUses[] = {
    {"BACKUP", ConfigurationUse::Acts},        {"CREATE", ConfigurationUse::Acts},
    {"DELETE", ConfigurationUse::Acts},        {"GETCONFIG", ConfigurationUse::Shows},
    {"GETSTATUS", ConfigurationUse::Shows},    {"GETVERSION", ConfigurationUse::Shows},
    {"GETXML", ConfigurationUse::Ignores},     {"PASSTHROUGH", ConfigurationUse::Ignores},
    {"RESCAN", ConfigurationUse::Ignores},     {"RESTORE", ConfigurationUse::Acts},
    {"ROMUPDATE", ConfigurationUse::Ignores},  {"SETCONFIG", ConfigurationUse::Acts},
    {"SETSTATE", ConfigurationUse::Acts},
};

// The 1-based number of the logical drive the part names.
uint32_t logicalDriveNumber(const UnreadPart& part) { return part.where.getLogicalDriveID() + 1; }

// "<what could not be read>: <why>; <what is not shown>."
void printPart(FILE* out, int controller, const UnreadPart& part) {
    const std::string ld = std::to_string(logicalDriveNumber(part));
    std::string what;
    std::string left;
    switch (part.kind) {
    case UnreadPart::kControllerConfiguration:
        what = "its configuration";
        left = "nothing behind it is shown";
        break;
    case UnreadPart::kConfigurationPage:
        what = "configuration page " + std::to_string(part.page);
        left = "the objects it and the pages after it list are not shown";
        break;
    case UnreadPart::kDevicePage:
        what = "physical-device page " + std::to_string(part.page);
        left = "the devices it lists are not shown, nor the simple volumes on them, and logical drive numbers may "
               "be shifted";
        break;
    case UnreadPart::kLogicalDriveRecord:
        what = "the record of logical drive " + ld;
        left = "the logical drive is not shown";
        break;
    case UnreadPart::kMemberRecord:
        what = "the record on device " + std::to_string(part.where.getChannelID()) + "," +
               std::to_string(part.where.getDeviceID());
        left = "it is not shown as a member of logical drive " + ld;
        break;
    }
    fprintf(out, "   Controller %d: %s could not be read%s; %s.\n", controller, what.c_str(),
            failureText(LibraryCall::ReadConfiguration, part.result).c_str(), left.c_str());
    traceRet(part.result);
}

}  // namespace

ConfigurationUse configurationUseOf(CliCommand& command) {
    for (const CommandUse& c : kCommandUses) {
        if (command.matches(c.word)) return c.use;
    }
    // A command that says nothing of itself is held to the strictest rule.
    return ConfigurationUse::Acts;
}

void printUnreadConfiguration(StorLib* library, const Ret& read) {
    FILE* out = cliOut();
    fputs("The configuration could not be read completely:\n", out);
    traceRet(read);
    uint32_t controllers = 0;
    library->getControllerCount(controllers);
    for (uint32_t id = 0; id < controllers; ++id) {
        Adapter* controller = findController(library, int32_t(id));
        if (controller == nullptr) {
            fprintf(out, "   Controller %u could not be read; it is not shown.\n", id + 1);
            continue;
        }
        for (const UnreadPart& part : controller->getUnreadParts()) printPart(out, int(id) + 1, part);
    }
}
