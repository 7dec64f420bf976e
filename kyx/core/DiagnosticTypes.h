// The kinds of the disk and controller diagnostics a caller asks the Kyx side for. The controller library
// knows a quick and a full disk diagnostic and one further kind; the controller diagnostic has one kind.
#pragma once

#include <cstdint>

enum EnumDiskDiagType : int32_t {
    DISK_DIAG_QUICK = 1,
    DISK_DIAG_FULL = 2,
    // Any other value asks for the controller library's remaining kind.
    DISK_DIAG_OTHER = 3,
};

enum EnumAdapterDiagType : int32_t {
    ADAPTER_DIAG_ONLINE = 1,
};
