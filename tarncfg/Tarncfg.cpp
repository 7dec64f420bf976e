/*
 * Runs one tarncfg call from start to exit status. It resets the global settings, takes switches
 * from the program path and the trailing words, opens the library and reads the configuration,
 * then dispatches the command or prints the general help, which returns 1. The settings must be
 * complete before dispatch, because commands consult them.
 */
#include "tarncfg/Tarncfg.h"

#include <cstring>
#include <string>

#include "storlib/Ret.h"
#include "storlib/StorLib.h"
#include "tarncfg/CliSettings.h"
#include "tarncfg/CliUtil.h"
#include "tarncfg/CommandRegistry.h"
#include "tarncfg/IncompleteRead.h"

namespace {

// The echo line holds at most this many characters.
constexpr size_t kEchoMax = 199;

// The whole path is searched, so a directory name containing "-devel" counts too, and it wins over
// the debug names.
void readSwitches(const char* programPath) {
    if (strstr(programPath, "-devel")) {
        cliSettings.developerMode = true;
        cliSettings.traceMode = false;
    } else if (strstr(programPath, "-debug2") || strstr(programPath, "-debug1")) {
        cliSettings.developerMode = true;
        cliSettings.traceMode = true;
    }
}

}  // namespace

int runTarncfg(int count, char** words, LibraryProvider& provider) {
    cliSettings = CliSettings{};
    FILE* out = cliOut();

    if (count > 0) readSwitches(words[0]);

    if (count > 1 && equalsNoCase(words[count - 1], "echo")) {
        --count;
        std::string line = "ECHO: ";
        for (int i = 0; i < count; ++i) {
            line += words[i];
            line += ' ';
        }
        if (line.size() > kEchoMax) line.resize(kEchoMax);
        fprintf(out, "%s\n", line.c_str());
    }
    // Tested after echo was taken off, so "noprompt echo" sets both, while "echo noprompt" leaves
    // echo among the command's words.
    if (count > 1 && equalsNoCase(words[count - 1], "noprompt")) {
        --count;
        cliSettings.prompting = false;
    }

    CommandRegistry registry(words, count);
    registry.addStandardCommands();

    StorLib* library = provider.open();
    if (!library) {
        fputs("Error, cannot load library.\n", cliErr());
        return 1;
    }

    char* xml = nullptr;
    const Ret read = library->getSystemConfig(&xml);
    // The XML text is not used here; the read's result and the library's state are what the
    // following steps need.
    library->freeBuffer(xml);

    uint32_t controllers = 0;
    library->getControllerCount(controllers);
    fprintf(out, "Controllers found: %d\n", int32_t(controllers));
    cliSettings.wholeConfiguration = read.getReturn() == Ret::kSuccess;
    if (!cliSettings.wholeConfiguration) printUnreadConfiguration(library, read);

    int status;
    if (count > 1) {
        status = registry.dispatch(library);
    } else {
        registry.printGeneralHelp();
        status = 1;
    }
    fflush(out);
    provider.close();
    return status;
}
