// Compiled in the Windows cross builds only: VDS_LUN_INFORMATION and the records it points to, from
// mingw-w64's vdslun.h alone, against the numbers platform/vds.h pins (see vds_mingw.cpp for why this is a
// translation unit of its own).
#include <windows.h>

#include <vdslun.h>

#include <cstddef>

#include "platform/vds_layout.h"

namespace {

#define STOR_MINGW_RECORD(record, size32, size64) \
    static_assert(sizeof(record) == STOR_VDS_PICK(size32, size64), "mingw size of " #record);
#define STOR_MINGW_FIELD(record, field, offset32, offset64) \
    static_assert(offsetof(record, field) == STOR_VDS_PICK(offset32, offset64), "mingw offset of " #record "." #field);
#define STOR_MINGW_CONSTANT(name, value) static_assert((name) == (value), "mingw value of " #name);

STOR_VDS_LUN_RECORDS(STOR_MINGW_RECORD)
STOR_VDS_LUN_FIELDS(STOR_MINGW_FIELD)
STOR_VDS_LUN_CONSTANTS(STOR_MINGW_CONSTANT)

}  // namespace
