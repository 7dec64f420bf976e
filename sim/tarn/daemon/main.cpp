// The tarnsim daemon (serving the simulated controllers to other processes) comes with the device layer.
#include <cstdio>

int main() {
    std::fputs("tarnsim: the daemon is not built yet\n", stderr);
    return 1;
}
