// tarncfg's command line and standard input, run against a simulated controller with arrays, a spare and
// free drives. The input is the words of the command line, one a line, up to the first NUL; what follows
// is standard input. Words naming a host path ('/' or "..") are not run: a command may write the file a
// word names.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/SimulatedMachine.h"
#include "tarncfg/CliSettings.h"
#include "tarncfg/Tarncfg.h"
#include "tarncfg/app/SdkLibraryProvider.h"

namespace {
FILE* nowhere = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nowhere = std::fopen("/dev/null", "w+");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"tarncfg", ""};
    size_t at = 0;
    for (; at < size && data[at] != 0; ++at) {
        if (data[at] == '\n') {
            if (words.size() == 32) return 0;
            words.emplace_back();
        } else {
            words.back().push_back(static_cast<char>(data[at]));
        }
    }
    for (const std::string& w : words) {
        if (w.find('/') != std::string::npos || w.find("..") != std::string::npos) return 0;
    }
    const std::string input(reinterpret_cast<const char*>(data) + std::min(at + 1, size),
                            reinterpret_cast<const char*>(data) + size);
    FILE* in = input.empty() ? std::fopen("/dev/null", "r") : fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    fuzzing::simulatedMachine("sim/tarn/scenarios/sas.txt").restart();
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    cliSettings = CliSettings{};
    setCliStreams(nowhere, nowhere, in);
    {
        SdkLibraryProvider provider;
        runTarncfg(static_cast<int>(words.size()), argv.data(), provider);
    }
    setCliStreams(nullptr, nullptr, nullptr);
    std::fclose(in);
    return 0;
}
