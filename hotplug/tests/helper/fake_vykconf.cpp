// A stand-in for the configuration tool in the plug-in tests. Its answer for a command comes from the
// machine root's "fake-vykconf" folder: "banner.txt" for a run without arguments, "<first argument>.txt"
// otherwise; a missing file prints nothing. Every run appends its arguments to "calls.log" there.
// "<command>.hang" makes the run wait until it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* root = std::getenv("STOR_ROOT");
    if (!root) return 2;
    std::string folder = std::string(root) + "/fake-vykconf/";
    std::string command = argc > 1 ? argv[1] : "banner";
    std::string arguments;
    for (int i = 1; i < argc; ++i) arguments += (i > 1 ? " " : "") + std::string(argv[i]);
    if (FILE* log = std::fopen((folder + "calls.log").c_str(), "a")) {
        std::fprintf(log, "%s\n", arguments.c_str());
        std::fclose(log);
    }
    if (FILE* hang = std::fopen((folder + command + ".hang").c_str(), "r")) {
        std::fclose(hang);
        for (;;) ::pause();
    }
    if (FILE* in = std::fopen((folder + command + ".txt").c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, n, stdout);
        std::fclose(in);
    }
    return 0;
}
