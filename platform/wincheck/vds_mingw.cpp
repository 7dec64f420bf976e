// Compiled in the Windows cross builds only: the mingw-w64 declarations of the Virtual Disk Service
// records must have the sizes and field offsets that platform/vds.h pins (platform/vds_layout.h), so our
// own declarations are checked against an independent source.
//
// mingw's vds.h does not compile as shipped: its vdslun.h declares again records that vds.h already has.
// Marking vdslun.h as included first lets vds.h compile; it then declares everything but
// VDS_LUN_INFORMATION, which vds_mingw_lun.cpp checks from vdslun.h alone. The two headers cannot share a
// translation unit, and neither can be mixed with platform/vds.h (the names clash).
#include <windows.h>

#define __vdslun_h__
#include <vds.h>

#include <cstddef>

#include "platform/vds_layout.h"

namespace {

#define STOR_MINGW_RECORD(record, size32, size64) \
    static_assert(sizeof(record) == STOR_VDS_PICK(size32, size64), "mingw size of " #record);
#define STOR_MINGW_FIELD(record, field, offset32, offset64) \
    static_assert(offsetof(record, field) == STOR_VDS_PICK(offset32, offset64), "mingw offset of " #record "." #field);
#define STOR_MINGW_CONSTANT(name, value) static_assert((name) == (value), "mingw value of " #name);

STOR_VDS_RECORDS(STOR_MINGW_RECORD)
STOR_VDS_FIELDS(STOR_MINGW_FIELD)
STOR_VDS_CONSTANTS(STOR_MINGW_CONSTANT)

}  // namespace
