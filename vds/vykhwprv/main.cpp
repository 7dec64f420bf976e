// vykhwprv's entry: started by COM (with "-Embedding"), by the service control manager, or by hand with
// "-RegServer", "-Service" or "-UnregServer".
#include <string>

#include "platform/win32.h"
#include "vds/vykhwprv/Module.h"

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    return vykhwprv::programMain(instance, commandLine);
}
#else
namespace {
const char anchor = 0;  // an address inside the program, for its module
}

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    return vykhwprv::programMain(stor::platform::moduleOfAddress(&anchor),
                                 commandLine.data());
}
#endif
