// The pinned layouts of the Virtual Disk Service records and the values of their constants, as tables that
// two checks read: platform/vds.h checks our own declarations against them on every flavour, and
// platform/wincheck/vds_mingw*.cpp checks the mingw-w64 declarations against the same numbers in the
// Windows cross builds. No types here, so either set of declarations can include it.
//
// STOR_VDS_RECORDS(R): R(record, size with 32-bit pointers, size with 64-bit pointers)
// STOR_VDS_FIELDS(F):  F(record, field, offset with 32-bit pointers, offset with 64-bit pointers)
// STOR_VDS_LUN_*: the same for VDS_LUN_INFORMATION and the records it points to, which mingw keeps in a
// header of their own.
// STOR_VDS_CONSTANTS(C): C(name, value) for the names both sets of declarations have.
#pragma once

// The table is a macro that takes the name of another macro and applies it to each row, so one
// list serves several checks. Rows stand side by side without a separator, and the macro passed in
// has to end its own statement. Pointers don't simply add 4 bytes each to the second number:
// VDS_LUN_PROP has three, but its last field ends at 58 or 70, and rounding to a multiple of 8
// gives 64 and 72, a difference of 8. Records with equal numbers either hold no pointer or absorb
// it in padding, as VDS_ASYNC_OUTPUT does.
#define STOR_VDS_RECORDS(R)            \
    R(VDS_PROVIDER_PROP, 56, 64)       \
    R(VDS_SUB_SYSTEM_PROP, 48, 56)     \
    R(VDS_DRIVE_PROP, 48, 56)          \
    R(VDS_DRIVE_EXTENT, 48, 48)        \
    R(VDS_LUN_PROP, 64, 72)            \
    R(VDS_LUN_PLEX_PROP, 56, 56)       \
    R(VDS_HINTS, 80, 80)               \
    R(VDS_ASYNC_OUTPUT, 32, 32)        \
    R(VDS_NOTIFICATION, 48, 48)        \
    R(VDS_SUB_SYSTEM_NOTIFICATION, 20, 20) \
    R(VDS_CONTROLLER_NOTIFICATION, 20, 20) \
    R(VDS_DRIVE_NOTIFICATION, 20, 20)  \
    R(VDS_LUN_NOTIFICATION, 20, 20)    \
    R(VDS_HBAPORT_PROP, 48, 48)

// Offsets catch what sizes can't: two neighbouring 4-byte fields in the wrong order leave the size
// unchanged but move both. The columns part after the first pointer of a record: in
// VDS_PROVIDER_PROP pwszName starts at 16 in both, and the field after it at 20 or 24. For unions
// a nested name gives the distance from the start of the outer record, so SubSystem.subSystemId is
// 8 for the union plus 4 for the event code, 12 in all. A new field needs its own row, and later
// rows of that record change with it.
#define STOR_VDS_FIELDS(F)                                            \
    F(VDS_PROVIDER_PROP, id, 0, 0)                                    \
    F(VDS_PROVIDER_PROP, pwszName, 16, 16)                            \
    F(VDS_PROVIDER_PROP, guidVersionId, 20, 24)                       \
    F(VDS_PROVIDER_PROP, pwszVersion, 36, 40)                         \
    F(VDS_PROVIDER_PROP, type, 40, 48)                                \
    F(VDS_PROVIDER_PROP, ulFlags, 44, 52)                             \
    F(VDS_PROVIDER_PROP, ulStripeSizeFlags, 48, 56)                   \
    F(VDS_PROVIDER_PROP, sRebuildPriority, 52, 60)                    \
    F(VDS_SUB_SYSTEM_PROP, id, 0, 0)                                  \
    F(VDS_SUB_SYSTEM_PROP, pwszFriendlyName, 16, 16)                  \
    F(VDS_SUB_SYSTEM_PROP, pwszIdentification, 20, 24)                \
    F(VDS_SUB_SYSTEM_PROP, ulFlags, 24, 32)                           \
    F(VDS_SUB_SYSTEM_PROP, ulStripeSizeFlags, 28, 36)                 \
    F(VDS_SUB_SYSTEM_PROP, status, 32, 40)                            \
    F(VDS_SUB_SYSTEM_PROP, health, 36, 44)                            \
    F(VDS_SUB_SYSTEM_PROP, sNumberOfInternalBuses, 40, 48)            \
    F(VDS_SUB_SYSTEM_PROP, sMaxNumberOfSlotsEachBus, 42, 50)          \
    F(VDS_SUB_SYSTEM_PROP, sMaxNumberOfControllers, 44, 52)           \
    F(VDS_SUB_SYSTEM_PROP, sRebuildPriority, 46, 54)                  \
    F(VDS_DRIVE_PROP, id, 0, 0)                                       \
    F(VDS_DRIVE_PROP, ullSize, 16, 16)                                \
    F(VDS_DRIVE_PROP, pwszFriendlyName, 24, 24)                       \
    F(VDS_DRIVE_PROP, pwszIdentification, 28, 32)                     \
    F(VDS_DRIVE_PROP, ulFlags, 32, 40)                                \
    F(VDS_DRIVE_PROP, status, 36, 44)                                 \
    F(VDS_DRIVE_PROP, health, 40, 48)                                 \
    F(VDS_DRIVE_PROP, sInternalBusNumber, 44, 52)                     \
    F(VDS_DRIVE_PROP, sSlotNumber, 46, 54)                            \
    F(VDS_DRIVE_EXTENT, id, 0, 0)                                     \
    F(VDS_DRIVE_EXTENT, LunId, 16, 16)                                \
    F(VDS_DRIVE_EXTENT, ullSize, 32, 32)                              \
    F(VDS_DRIVE_EXTENT, bUsed, 40, 40)                                \
    F(VDS_LUN_PROP, id, 0, 0)                                         \
    F(VDS_LUN_PROP, ullSize, 16, 16)                                  \
    F(VDS_LUN_PROP, pwszFriendlyName, 24, 24)                         \
    F(VDS_LUN_PROP, pwszIdentification, 28, 32)                       \
    F(VDS_LUN_PROP, pwszUnmaskingList, 32, 40)                        \
    F(VDS_LUN_PROP, ulFlags, 36, 48)                                  \
    F(VDS_LUN_PROP, type, 40, 52)                                     \
    F(VDS_LUN_PROP, status, 44, 56)                                   \
    F(VDS_LUN_PROP, health, 48, 60)                                   \
    F(VDS_LUN_PROP, TransitionState, 52, 64)                          \
    F(VDS_LUN_PROP, sRebuildPriority, 56, 68)                         \
    F(VDS_LUN_PLEX_PROP, id, 0, 0)                                    \
    F(VDS_LUN_PLEX_PROP, ullSize, 16, 16)                             \
    F(VDS_LUN_PLEX_PROP, type, 24, 24)                                \
    F(VDS_LUN_PLEX_PROP, status, 28, 28)                              \
    F(VDS_LUN_PLEX_PROP, health, 32, 32)                              \
    F(VDS_LUN_PLEX_PROP, TransitionState, 36, 36)                     \
    F(VDS_LUN_PLEX_PROP, ulFlags, 40, 40)                             \
    F(VDS_LUN_PLEX_PROP, ulStripeSize, 44, 44)                        \
    F(VDS_LUN_PLEX_PROP, sRebuildPriority, 48, 48)                    \
    F(VDS_HINTS, ullHintMask, 0, 0)                                   \
    F(VDS_HINTS, ullExpectedMaximumSize, 8, 8)                        \
    F(VDS_HINTS, ulOptimalReadSize, 16, 16)                           \
    F(VDS_HINTS, ulOptimalReadAlignment, 20, 20)                      \
    F(VDS_HINTS, ulOptimalWriteSize, 24, 24)                          \
    F(VDS_HINTS, ulOptimalWriteAlignment, 28, 28)                     \
    F(VDS_HINTS, ulMaximumDriveCount, 32, 32)                         \
    F(VDS_HINTS, ulStripeSize, 36, 36)                                \
    F(VDS_HINTS, bFastCrashRecoveryRequired, 40, 40)                  \
    F(VDS_HINTS, bMostlyReads, 44, 44)                                \
    F(VDS_HINTS, bOptimizeForSequentialReads, 48, 48)                 \
    F(VDS_HINTS, bOptimizeForSequentialWrites, 52, 52)                \
    F(VDS_HINTS, bRemapEnabled, 56, 56)                               \
    F(VDS_HINTS, bReadBackVerifyEnabled, 60, 60)                      \
    F(VDS_HINTS, bWriteThroughCachingEnabled, 64, 64)                 \
    F(VDS_HINTS, bHardwareChecksumEnabled, 68, 68)                    \
    F(VDS_HINTS, bIsYankable, 72, 72)                                 \
    F(VDS_HINTS, sRebuildPriority, 76, 76)                            \
    F(VDS_ASYNC_OUTPUT, type, 0, 0)                                   \
    F(VDS_ASYNC_OUTPUT, cl.pLunUnk, 8, 8)                             \
    F(VDS_NOTIFICATION, objectType, 0, 0)                             \
    F(VDS_NOTIFICATION, SubSystem.ulEvent, 8, 8)                      \
    F(VDS_NOTIFICATION, SubSystem.subSystemId, 12, 12)                \
    F(VDS_NOTIFICATION, Controller.controllerId, 12, 12)              \
    F(VDS_NOTIFICATION, Drive.driveId, 12, 12)                        \
    F(VDS_NOTIFICATION, Lun.LunId, 12, 12)                            \
    F(VDS_HBAPORT_PROP, id, 0, 0)                                     \
    F(VDS_HBAPORT_PROP, wwnNode, 16, 16)                              \
    F(VDS_HBAPORT_PROP, wwnPort, 24, 24)                              \
    F(VDS_HBAPORT_PROP, type, 32, 32)                                 \
    F(VDS_HBAPORT_PROP, status, 36, 36)                               \
    F(VDS_HBAPORT_PROP, ulPortSpeed, 40, 40)                          \
    F(VDS_HBAPORT_PROP, ulSupportedPortSpeed, 44, 44)

// The multipath records, checked against our declarations only: mingw-w64 declares VDS_PATH_ID as one
// 64-bit number, where the public reference has two (source id and path id), so the two cannot agree.
#define STOR_VDS_PATH_RECORDS(R) \
    R(VDS_PATH_ID, 16, 16)       \
    R(VDS_PATH_INFO, 64, 64)     \
    R(VDS_PATH_POLICY, 24, 24)

// One member of each union is listed; the other needs no row, as the members of a union start at
// the same address. The numbers add up in order: 16 bytes of path id, two enumerations of 4 bytes
// up to 24, then two ids of 16 bytes up to 40 and 56. The pointer comes last, so its width moves
// no other field, and with 32-bit pointers the record is still padded from 60 to 64 because the
// path id holds 64-bit numbers. That is why both columns agree.
#define STOR_VDS_PATH_FIELDS(F)                   \
    F(VDS_PATH_ID, ullSourceId, 0, 0)             \
    F(VDS_PATH_ID, ullPathId, 8, 8)               \
    F(VDS_PATH_INFO, pathId, 0, 0)                \
    F(VDS_PATH_INFO, type, 16, 16)                \
    F(VDS_PATH_INFO, status, 20, 20)              \
    F(VDS_PATH_INFO, controllerPortId, 24, 24)    \
    F(VDS_PATH_INFO, hbaPortId, 40, 40)           \
    F(VDS_PATH_INFO, pHbaPortProp, 56, 56)        \
    F(VDS_PATH_POLICY, pathId, 0, 0)              \
    F(VDS_PATH_POLICY, bPrimaryPath, 16, 16)      \
    F(VDS_PATH_POLICY, ulWeight, 20, 20)

// The sizes build on each other, because the descriptor lies inside VDS_LUN_INFORMATION by value.
// With 32-bit pointers it ends at 48 + 12 = 60, and a count and a pointer bring the total to 68.
// With 64-bit pointers it ends at 64 + 16 = 80, the count and its padding lead to 88, and the
// pointer ends at 96. The identifier and interconnect records are elements of arrays, so their
// size is also the step from one to the next: the second identifier is 16 or 24 bytes after the
// first.
#define STOR_VDS_LUN_RECORDS(R)                   \
    R(VDS_LUN_INFORMATION, 68, 96)                \
    R(VDS_STORAGE_DEVICE_ID_DESCRIPTOR, 12, 16)   \
    R(VDS_STORAGE_IDENTIFIER, 16, 24)             \
    R(VDS_INTERCONNECT, 20, 32)

// The two device type fields are single bytes at 4 and 5, and two bytes of padding bring the BOOL
// to 8. Four string pointers start at 16 and end at 32 or 48, where the signature begins; its 16
// bytes lead to the descriptor at 48 or 64. With 64-bit pointers a pointer must start at a
// multiple of 8, so a single 4-byte count before it leaves a gap: m_cbAddress is at 16 and
// m_pbAddress at 24. In the descriptor two 4-byte fields come first, so its pointer is at 8 either
// way.
#define STOR_VDS_LUN_FIELDS(F)                                          \
    F(VDS_LUN_INFORMATION, m_version, 0, 0)                             \
    F(VDS_LUN_INFORMATION, m_DeviceType, 4, 4)                          \
    F(VDS_LUN_INFORMATION, m_DeviceTypeModifier, 5, 5)                  \
    F(VDS_LUN_INFORMATION, m_bCommandQueueing, 8, 8)                    \
    F(VDS_LUN_INFORMATION, m_BusType, 12, 12)                           \
    F(VDS_LUN_INFORMATION, m_szVendorId, 16, 16)                        \
    F(VDS_LUN_INFORMATION, m_szProductId, 20, 24)                       \
    F(VDS_LUN_INFORMATION, m_szProductRevision, 24, 32)                 \
    F(VDS_LUN_INFORMATION, m_szSerialNumber, 28, 40)                    \
    F(VDS_LUN_INFORMATION, m_diskSignature, 32, 48)                     \
    F(VDS_LUN_INFORMATION, m_deviceIdDescriptor, 48, 64)                \
    F(VDS_LUN_INFORMATION, m_cInterconnects, 60, 80)                    \
    F(VDS_LUN_INFORMATION, m_rgInterconnects, 64, 88)                   \
    F(VDS_STORAGE_DEVICE_ID_DESCRIPTOR, m_version, 0, 0)                \
    F(VDS_STORAGE_DEVICE_ID_DESCRIPTOR, m_cIdentifiers, 4, 4)           \
    F(VDS_STORAGE_DEVICE_ID_DESCRIPTOR, m_rgIdentifiers, 8, 8)          \
    F(VDS_STORAGE_IDENTIFIER, m_CodeSet, 0, 0)                          \
    F(VDS_STORAGE_IDENTIFIER, m_Type, 4, 4)                             \
    F(VDS_STORAGE_IDENTIFIER, m_cbIdentifier, 8, 8)                     \
    F(VDS_STORAGE_IDENTIFIER, m_rgbIdentifier, 12, 16)                  \
    F(VDS_INTERCONNECT, m_addressType, 0, 0)                            \
    F(VDS_INTERCONNECT, m_cbPort, 4, 4)                                 \
    F(VDS_INTERCONNECT, m_pbPort, 8, 8)                                 \
    F(VDS_INTERCONNECT, m_cbAddress, 12, 16)                            \
    F(VDS_INTERCONNECT, m_pbAddress, 16, 24)

// A selection and not the full enumerations: a value without a row here, such as VDSBusTypeSas,
// isn't compared with anything. The rows are kept apart from the table below so that a check can
// read the general constants without having the LUN information declarations at hand. Whether a
// number is written in decimal or in hexadecimal makes no difference, since the rows compare
// values: VDSBusTypeRAID is declared as 0x8 and listed as 8.
#define STOR_VDS_LUN_CONSTANTS(C) \
    C(VDSBusTypeUnknown, 0)       \
    C(VDSBusTypeScsi, 1)          \
    C(VDSBusTypeRAID, 8)          \
    C(VDSStorageIdCodeSetBinary, 1) \
    C(VDSStorageIdTypeVendorId, 1)  \
    C(VDS_IA_UNKNOWN, 0)

// These numbers cross the boundary between separately built programs, so a changed one would
// compile on both sides and be misread at run time. The names are enumerators and macros mixed, so
// a row has to be checked by a compiled expression such as static_assert; in an #if the
// preprocessor would read an enumerator as 0. Each name must exist in every set of declarations
// that reads the table, or that build stops. Equal numbers in different groups are expected: 30 is
// a subsystem both as an object type and as a notification target.
#define STOR_VDS_CONSTANTS(C)                  \
    C(VDS_OT_UNKNOWN, 0)                       \
    C(VDS_OT_PROVIDER, 1)                      \
    C(VDS_OT_SUB_SYSTEM, 30)                   \
    C(VDS_OT_CONTROLLER, 31)                   \
    C(VDS_OT_DRIVE, 32)                        \
    C(VDS_OT_LUN, 33)                          \
    C(VDS_OT_LUN_PLEX, 34)                     \
    C(VDS_NTT_UNKNOWN, 0)                      \
    C(VDS_NTT_SUB_SYSTEM, 30)                  \
    C(VDS_NTT_CONTROLLER, 31)                  \
    C(VDS_NTT_DRIVE, 32)                       \
    C(VDS_NTT_LUN, 33)                         \
    C(VDS_NF_SUB_SYSTEM_ARRIVE, 101)           \
    C(VDS_NF_SUB_SYSTEM_DEPART, 102)           \
    C(VDS_NF_CONTROLLER_ARRIVE, 103)           \
    C(VDS_NF_CONTROLLER_DEPART, 104)           \
    C(VDS_NF_DRIVE_ARRIVE, 105)                \
    C(VDS_NF_DRIVE_DEPART, 106)                \
    C(VDS_NF_DRIVE_MODIFY, 107)                \
    C(VDS_NF_LUN_ARRIVE, 108)                  \
    C(VDS_NF_LUN_DEPART, 109)                  \
    C(VDS_NF_LUN_MODIFY, 110)                  \
    C(VDS_LT_UNKNOWN, 0)                       \
    C(VDS_LT_DEFAULT, 1)                       \
    C(VDS_LT_FAULT_TOLERANT, 2)                \
    C(VDS_LT_NON_FAULT_TOLERANT, 3)            \
    C(VDS_LT_SIMPLE, 10)                       \
    C(VDS_LT_SPAN, 11)                         \
    C(VDS_LT_STRIPE, 12)                       \
    C(VDS_LT_MIRROR, 13)                       \
    C(VDS_LT_PARITY, 14)                       \
    C(VDS_LPT_UNKNOWN, 0)                      \
    C(VDS_LPT_SIMPLE, 10)                      \
    C(VDS_LPT_SPAN, 11)                        \
    C(VDS_LPT_STRIPE, 12)                      \
    C(VDS_LPT_PARITY, 14)                      \
    C(VDS_SSS_UNKNOWN, 0)                      \
    C(VDS_SSS_ONLINE, 1)                       \
    C(VDS_SSS_NOT_READY, 2)                    \
    C(VDS_SSS_OFFLINE, 4)                      \
    C(VDS_SSS_FAILED, 5)                       \
    C(VDS_DRS_UNKNOWN, 0)                      \
    C(VDS_DRS_ONLINE, 1)                       \
    C(VDS_DRS_NOT_READY, 2)                    \
    C(VDS_DRS_OFFLINE, 4)                      \
    C(VDS_DRS_FAILED, 5)                       \
    C(VDS_LS_UNKNOWN, 0)                       \
    C(VDS_LS_ONLINE, 1)                        \
    C(VDS_LS_NOT_READY, 2)                     \
    C(VDS_LS_OFFLINE, 4)                       \
    C(VDS_LS_FAILED, 5)                        \
    C(VDS_LPS_UNKNOWN, 0)                      \
    C(VDS_LPS_ONLINE, 1)                       \
    C(VDS_LPS_NOT_READY, 2)                    \
    C(VDS_LPS_OFFLINE, 4)                      \
    C(VDS_LPS_FAILED, 5)                       \
    C(VDS_H_UNKNOWN, 0)                        \
    C(VDS_H_HEALTHY, 1)                        \
    C(VDS_H_REBUILDING, 2)                     \
    C(VDS_H_STALE, 3)                          \
    C(VDS_H_FAILING, 4)                        \
    C(VDS_H_FAILED, 8)                         \
    C(VDS_TS_UNKNOWN, 0)                       \
    C(VDS_TS_STABLE, 1)                        \
    C(VDS_TS_EXTENDING, 2)                     \
    C(VDS_TS_SHRINKING, 3)                     \
    C(VDS_TS_RECONFIGING, 4)                   \
    C(BlinkLight, 1)                           \
    C(BeepAlarm, 2)                            \
    C(SpinDown, 3)                             \
    C(SpinUp, 4)                               \
    C(Ping, 5)                                 \
    C(VDS_LBP_UNKNOWN, 0)                      \
    C(VDS_LBP_FAILOVER, 1)                     \
    C(VDS_LBP_VENDOR_SPECIFIC, 7)              \
    C(VDS_PT_UNKNOWN, 0)                       \
    C(VDS_PT_SOFTWARE, 1)                      \
    C(VDS_PT_HARDWARE, 2)                      \
    C(VDS_HWT_UNKNOWN, 0)                      \
    C(VDS_HWT_PCI_RAID, 1)                     \
    C(VDS_HWT_FIBRE_CHANNEL, 2)                \
    C(VDS_HWT_ISCSI, 3)                        \
    C(VDS_PF_DYNAMIC, 0x1)                     \
    C(VDS_PF_INTERNAL_HARDWARE_PROVIDER, 0x2)  \
    C(VDS_SF_DRIVE_EXTENT_CAPABLE, 0x8)        \
    C(VDS_SF_WRITE_THROUGH_CACHING_CAPABLE, 0x80) \
    C(VDS_DRF_HOTSPARE, 0x1)                   \
    C(VDS_DRF_ASSIGNED, 0x2)                   \
    C(VDS_DRF_UNASSIGNED, 0x4)                 \
    C(VDS_DRF_HOTSPARE_IN_USE, 0x8)            \
    C(VDS_DRF_HOTSPARE_STANDBY, 0x10)          \
    C(VDS_LF_LBN_REMAP_ENABLED, 0x1)           \
    C(VDS_LF_READ_BACK_VERIFY_ENABLED, 0x2)    \
    C(VDS_LF_WRITE_THROUGH_CACHING_ENABLED, 0x4) \
    C(VDS_LF_HARDWARE_CHECKSUM_ENABLED, 0x8)   \
    C(VDS_HINT_FASTCRASHRECOVERYREQUIRED, 0x1) \
    C(VDS_HINT_MOSTLYREADS, 0x2)               \
    C(VDS_HINT_OPTIMIZEFORSEQUENTIALREADS, 0x4) \
    C(VDS_HINT_OPTIMIZEFORSEQUENTIALWRITES, 0x8) \
    C(VDS_HINT_READBACKVERIFYENABLED, 0x10)    \
    C(VDS_HINT_REMAPENABLED, 0x20)             \
    C(VDS_HINT_WRITETHROUGHCACHINGENABLED, 0x40) \
    C(VDS_HINT_HARDWARECHECKSUMENABLED, 0x80)  \
    C(VDS_HINT_ISYANKABLE, 0x100)              \
    C(VDS_ASYNCOUT_UNKNOWN, 0)                 \
    C(VDS_ASYNCOUT_CREATELUN, 50)              \
    C(VDS_ASYNCOUT_ADDLUNPLEX, 52)             \
    C(VDS_ASYNCOUT_REMOVELUNPLEX, 53)          \
    C(VDS_ASYNCOUT_EXTENDLUN, 54)              \
    C(VDS_ASYNCOUT_SHRINKLUN, 55)              \
    C(VDS_ASYNCOUT_RECOVERLUN, 56)             \
    C(VDS_MPS_UNKNOWN, 0)                      \
    C(VDS_MPS_ONLINE, 1)                       \
    C(VDS_MPS_FAILED, 5)                       \
    C(VDS_MPS_STANDBY, 7)

// Picks the number for the flavour being compiled.
#define STOR_VDS_PICK(size32, size64) (sizeof(void*) == 4 ? (size32) : (size64))
