// baywarden's entry: a Windows program started by the service control manager, or by hand with "-debug".
#include <string>

#include "hotplug/Baywarden.h"

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    return baywarden::run(commandLine, instance);
}
#else
int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    return baywarden::run(commandLine.c_str(), nullptr);
}
#endif
