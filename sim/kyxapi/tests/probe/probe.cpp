// A second process for the cross-process tests: it loads libkyxapi, opens one adapter read-only, reads its
// PCI ids and prints "open=<status> pci=<status> vendor=<id>". With "leave" it exits without closing the
// handle (the simulator must drop it once the process is gone). With "show" it prints what its reads see
// of the changes another process made; with "copyback N" it changes the copyback setting itself.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kyx/api/kyxapi.h"

namespace {
int WINAPI credentials(void*, CHAR*, DWORD, CHAR*, DWORD) { return 1; }
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argc > 2 ? argv[2] : "";
    KYX_HANDLE handle = nullptr, second = nullptr;
    KYX_STATUS open = KyxOpenAdapter2A(argv[1], 0, KYX_OPEN_VALUE,
                                       mode == "copyback" ? KYX_ACC_READ_WRITE : KYX_ACC_READ_ONLY, 1, credentials,
                                       nullptr, &handle, &second);
    if (mode == "copyback" && argc > 3) {
        std::printf("copyback=%d\n", int(KyxSetCopyback(handle, DWORD(std::atoi(argv[3])))));
        return 0;
    }
    if (mode == "show") {
        auto k = std::make_unique<KYX_CONTAINER_INFO>();
        auto prev = std::make_unique<KYX_CONTAINER_INFO>();
        KYX_STATUS s = KyxGetContainerInfo2(handle, 1, nullptr, k.get(), sizeof *k);
        while (s == KYX_STS_SUCCESS) {
            std::printf("container %u type=%u name=%.16s parts=%u\n", unsigned(k->key.number), unsigned(k->type),
                        k->name, unsigned(k->partitionCount));
            *prev = *k;
            s = KyxGetContainerInfo2(handle, 1, prev.get(), k.get(), sizeof *k);
        }
        KYX_STORAGE_DEVICE d{}, p{};
        s = KyxGetStorageDeviceInfo(handle, 1, nullptr, &d);
        while (s == KYX_STS_SUCCESS) {
            std::printf("device %u:%u usage=%d set=%llx\n", unsigned(d.location.channel), unsigned(d.location.target),
                        int(d.usage), static_cast<unsigned long long>(d.diskSetId));
            p = d;
            s = KyxGetStorageDeviceInfo(handle, 1, &p, &d);
        }
        DWORD count = 0;
        KyxGetTaskList(handle, nullptr, KYX_NO_CONTAINER, nullptr, &count, 0);
        DWORD copyback = 0;
        KyxGetCopyback(handle, &copyback);
        KYX_EVENT_RECORD ev{};
        std::printf("tasks=%u copyback=%u event=%d\n", unsigned(count), unsigned(copyback),
                    int(KyxPollForEvent(handle, sizeof ev, &ev)));
        KyxCloseAdapter(handle);
        return 0;
    }
    KYX_PCI_IDS ids{};
    KYX_STATUS pci = KyxGetPCIIds(handle, &ids);
    std::printf("open=%d pci=%d vendor=%u\n", int(open), int(pci), unsigned(ids.vendor));
    if (argc > 2 && std::string(argv[2]) == "leave") return 0;
    KyxCloseAdapter(handle);
    return 0;
}
