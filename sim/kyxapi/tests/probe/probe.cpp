// A second process for the cross-process tests: it loads libkyxapi, opens one adapter read-only, reads its
// PCI ids and prints "open=<status> pci=<status> vendor=<id>". With "leave" it exits without closing the
// handle (the simulator must drop it once the process is gone).
#include <cstdio>
#include <string>

#include "kyx/api/kyxapi.h"

namespace {
int WINAPI credentials(void*, CHAR*, DWORD, CHAR*, DWORD) { return 1; }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    KYX_HANDLE handle = nullptr, second = nullptr;
    KYX_STATUS open = KyxOpenAdapter2A(argv[1], 0, KYX_OPEN_VALUE, KYX_ACC_READ_ONLY, 1, credentials, nullptr,
                                       &handle, &second);
    KYX_PCI_IDS ids{};
    KYX_STATUS pci = KyxGetPCIIds(handle, &ids);
    std::printf("open=%d pci=%d vendor=%u\n", int(open), int(pci), unsigned(ids.vendor));
    if (argc > 2 && std::string(argv[2]) == "leave") return 0;
    KyxCloseAdapter(handle);
    return 0;
}
