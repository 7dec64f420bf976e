// The Kyx configuration build: the library-level "buildConfig" makes a new system with one KyxAdapterC per
// controller the controller library reports and replaces the old tree with it; each controller's own
// "buildConfig" builds its channels, devices (with their attachments), enclosures, global spares, the slots
// of the SAF-TE and SES enclosures, disk sets and SAS phys.
#pragma once

#include <cstdint>

#include "kyx/api/kyxapi.h"
#include "kyx/core/OperationMethods.h"

class ChannelC;
class HardDriveC;
class KyxAdapterC;

// On the library object. Always 0; enumeration failures go to the status as "api" elements. Controllers
// that cannot be opened keep their old subtree (and handles) in the new tree.
class KyxBuildConfigMethod : public BuildConfigMethod {
public:
    explicit KyxBuildConfigMethod(StorObjectC* owner);
    ~KyxBuildConfigMethod() override;
    int buildConfig(ApiXmlWriter& status) override;
};

// On each controller: 0, or -6 when the controller cannot be opened. Starts from an empty controller.
class KyxControllerBuildConfigMethod : public BuildConfigMethod {
public:
    explicit KyxControllerBuildConfigMethod(StorObjectC* owner);
    ~KyxControllerBuildConfigMethod() override;
    int buildConfig(ApiXmlWriter& status) override;
};

namespace kyx {

// Bounds on what a controller's answers may drive: failover lists hold at most this many entries, and
// the controller's SAS ports are asked at most up to this port.
constexpr uint32_t kFailoverEntries = 16;
constexpr uint32_t kMaxSasPorts = 128;

// A hard drive for a spare or member the device enumeration did not report: on the channel (255 counts as
// 0; a plain channel is made when there is none) at the device id (target low 16 bits, LUN high), device
// state 2.
HardDriveC* placeholderHardDrive(KyxAdapterC* controller, uint32_t channelId, uint32_t deviceId);
// The same on a channel found already.
HardDriveC* placeholderHardDriveOn(ChannelC* channel, uint32_t deviceId);

}  // namespace kyx
