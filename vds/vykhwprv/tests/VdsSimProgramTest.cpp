// vykhwprv hosted by the vdssim program as a user runs it (a process of its own on a fresh machine root):
// what vdssim prints of the hosted program, and its exit status.
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/tests/FreshRoot.h"

namespace {

// Runs a command line through the shell, collects its standard output, standard error and exit
// status, and compares all three with a table of expected results. The steps share one machine
// root and run in table order, because each depends on the registration left by the one before:
// the second registration is refused only because the first succeeded.
class VdsSimProgramTest : public stor_test::FreshRoot {
protected:
    // Runs vdssim with vykhwprv's library and `arguments`; its exit status, standard output and error.
    int vdssim(const std::string& arguments, std::string& output, std::string& errors) {
        // popen's pipe carries standard output only, so standard error goes to a file and the two
        // can be compared separately.
        const std::string errorFile = root_ + "/vdssim.err";
        std::string command = std::string(VDSSIM_PROGRAM) + " --load " + VYKHWPRV_LIBRARY + " " + arguments +
                              " 2> " + errorFile;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return -1;
        output.clear();
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        // pclose waits for the command to end, so the error file is complete before it is read
        // below.
        int status = ::pclose(pipe);
        std::ifstream in(errorFile);
        errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // An exit status is 0 to 255, so -1 cannot be mistaken for one; 0x80042403 arrives as
        // 0x03, which is 3.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(VdsSimProgramTest, PrintsWhatTheHostedProgramSaidAndHowItEnded) {
    const std::string noStorKyx = root_ + "/empty";
    std::filesystem::create_directory(noStorKyx);
    const std::string script = root_ + "/script.txt";
    // The temporary stream closes at the end of this statement, so the script is on disk before
    // any step runs.
    std::ofstream(script) << "# nothing to call\n";
    const struct {
        const char* what;
        std::string arguments;
        std::string output;
        std::string errors;
        int status;
    } steps[] = {
        {"a registration that writes nothing still ends with its code", "exec vykhwprv -RegServer",
         "exit code 0x0\n", "", 0},
        {"registered already: the HRESULT whole and by name, its low byte as the status",
         "exec vykhwprv -RegServer", "exit code 0x80042403 (VDS_E_ALREADY_REGISTERED)\n", "", 3},
        {"the server cannot start: why, in the hosted program's own words; nothing to list", "run " + script,
         "Inventory before the script:\nInventory after the script:\n",
         "vdssim: no hardware provider could be loaded\nvykhwprv: Failed to load storkyx.dll\n", 0},
        {"unregistered", "exec vykhwprv -UnregServer", "exit code 0x0\n", "", 0},
    };
    ::setenv("STOR_DLL_PATH", noStorKyx.c_str(), 1);
    for (const auto& step : steps) {
        // Names the step in any failure message, since all steps share the same three checks.
        SCOPED_TRACE(step.what);
        std::string output, errors;
        EXPECT_EQ(vdssim(step.arguments, output, errors), step.status);
        EXPECT_EQ(output, step.output);
        EXPECT_EQ(errors, step.errors);
    }
    ::unsetenv("STOR_DLL_PATH");
}

}  // namespace
