// The records of kyxapi.h as both sides must see them: sizes and the offsets the controller's
// documentation names, checked at run time as well as by the header's own static_asserts.
#include <gtest/gtest.h>

#include <cstddef>

#include "kyx/api/kyxapi.h"

namespace {

// One measured number beside the one it must equal, both in bytes, with the name to print when
// they differ.
struct Layout {
    const char* what;
    size_t actual;
    size_t expected;
};

// #T turns the type's name into text, so SIZE(KYX_PCI_IDS, 8) becomes the name, its sizeof and 8,
// and the name cannot drift from what is measured.
#define SIZE(T, n) Layout{#T, sizeof(T), n}
// The adjacent literals join into one name such as KYX_STORAGE_DEVICE.location.channel. A field
// inside a nested record works too, and its offset counts from the start of the outer record.
#define AT(T, f, n) Layout{#T "." #f, offsetof(T, f), n}

TEST(KyxApiLayout, SizesAndNamedOffsets) {
    // The expected numbers are written out and not computed, so a changed field type or packing
    // shows up as a difference. Several can be checked against each other: an event at offset 8
    // plus its 328 bytes gives the 336 of KYX_NVRAM_LOG_ENTRY, and 4632 - 536 leaves 4096 bytes
    // from partitions on, 128 times the 32 of KYX_PARTITION_ENTRY. Field order is not uniform:
    // KYX_DEAD_DRIVE_ENTRY has the device id at 1, before the channel at 2.
    const Layout table[] = {
        SIZE(KYX_GENERAL_INFO, 832), SIZE(KYX_BATTERY_INFO, 60), SIZE(KYX_CHANNEL_INFO, 84),
        SIZE(KYX_STORAGE_DEVICE, 384), SIZE(KYX_DEVICE_LOCATION, 12), AT(KYX_STORAGE_DEVICE, location.channel, 4),
        AT(KYX_STORAGE_DEVICE, location.target, 5), AT(KYX_STORAGE_DEVICE, location.lun, 6),
        SIZE(KYX_SMART_INFO, 76), SIZE(KYX_ENCLOSURE_REQUEST, 376), SIZE(KYX_SAFTE_CONFIG, 136),
        SIZE(KYX_SAFTE_STATUS, 332), SIZE(KYX_CONTAINER_INFO, 4632), AT(KYX_CONTAINER_INFO, partitions, 536),
        SIZE(KYX_PARTITION_ENTRY, 32), AT(KYX_PARTITION_ENTRY, channel, 4), AT(KYX_PARTITION_ENTRY, target, 5),
        AT(KYX_PARTITION_ENTRY, lun, 6), SIZE(KYX_PARTITION_INFO, 120), SIZE(KYX_DISK_SET, 152),
        SIZE(KYX_FAILOVER_ENTRY, 12), SIZE(KYX_TASK_ENTRY, 36), AT(KYX_TASK_ENTRY, channel, 12),
        AT(KYX_TASK_ENTRY, target, 13), AT(KYX_TASK_ENTRY, lun, 14), SIZE(KYX_ADAPTER_SAS_PHY, 64),
        AT(KYX_ADAPTER_SAS_PHY, initiatorProtocols, 2), AT(KYX_ADAPTER_SAS_PHY, targetProtocols, 3),
        AT(KYX_ADAPTER_SAS_PHY, sasAddress, 12), AT(KYX_ADAPTER_SAS_PHY, phyId, 20),
        AT(KYX_ADAPTER_SAS_PHY, negotiatedLinkRate, 29), AT(KYX_ADAPTER_SAS_PHY, hwMinLinkRate, 30),
        AT(KYX_ADAPTER_SAS_PHY, hwMaxLinkRate, 31), AT(KYX_ADAPTER_SAS_PHY, phyChangeCount, 32),
        AT(KYX_ADAPTER_SAS_PHY, attachedDeviceType, 36), AT(KYX_ADAPTER_SAS_PHY, attachedInitiatorProtocols, 38),
        AT(KYX_ADAPTER_SAS_PHY, attachedTargetProtocols, 39), AT(KYX_ADAPTER_SAS_PHY, attachedSasAddress, 48),
        AT(KYX_ADAPTER_SAS_PHY, attachedPhyId, 56), AT(KYX_DISK_SAS_PHY, phyId, 1),
        AT(KYX_DISK_SAS_PHY, attachedDeviceType, 4), AT(KYX_DISK_SAS_PHY, negotiatedLinkRate, 5),
        AT(KYX_DISK_SAS_PHY, attachedInitiatorProtocols, 6), AT(KYX_DISK_SAS_PHY, attachedTargetProtocols, 7),
        AT(KYX_DISK_SAS_PHY, sasAddress, 8), AT(KYX_DISK_SAS_PHY, attachedSasAddress, 16),
        AT(KYX_DISK_SAS_PHY, attachedPhyId, 24), AT(KYX_DISK_SAS_PHY, minLinkRates, 32),
        AT(KYX_DISK_SAS_PHY, maxLinkRates, 33), SIZE(KYX_EVENT_RECORD, 328), SIZE(KYX_NVRAM_LOG, 20160),
        AT(KYX_NVRAM_LOG, count, 0), AT(KYX_NVRAM_LOG, entries, 8), SIZE(KYX_NVRAM_LOG_ENTRY, 336),
        AT(KYX_NVRAM_LOG_ENTRY, event, 8), SIZE(KYX_DEAD_DRIVE_ENTRY, 48), AT(KYX_DEAD_DRIVE_ENTRY, channelId, 2),
        AT(KYX_DEAD_DRIVE_ENTRY, deviceId, 1), AT(KYX_DEAD_DRIVE_ENTRY, rtcYear, 10),
        AT(KYX_DEAD_DRIVE_ENTRY, failureReasonCode, 36), AT(KYX_DEAD_DRIVE_ENTRY, deviceAddress, 40),
        SIZE(KYX_DRIVE_ERROR_ENTRY, 12), AT(KYX_DRIVE_ERROR_ENTRY, numParityErrors, 4),
        AT(KYX_DRIVE_ERROR_ENTRY, hwErrors, 6), SIZE(KYX_ALARM_REQUEST, 12), SIZE(KYX_SD_ARGUMENT, 48),
        SIZE(KYX_VERIFY_REQUEST, 132), SIZE(KYX_SNAPSHOT_OPTIONS, 40), SIZE(KYX_RAID6_ENTRY, 4),
        AT(KYX_RAID6_ENTRY, second, 1), AT(KYX_RAID6_ENTRY, value, 2), SIZE(KYX_PCI_IDS, 8),
        AT(KYX_ENCLOSURE_REQUEST, buffer, 24), AT(KYX_ENCLOSURE_REQUEST, data, 44),
        SIZE(KYX_PARTITION_SPEC, 32), AT(KYX_PARTITION_SPEC, start, 16), AT(KYX_PARTITION_SPEC, length, 24),
    };
    // EXPECT lets the loop go on after a mismatch. A field that grows moves those behind it, so
    // the first name reported for a record is the place to look.
    for (const Layout& l : table) EXPECT_EQ(l.actual, l.expected) << l.what;
}

}  // namespace
