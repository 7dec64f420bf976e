// kyxsim's model of the machine's Kyx controllers: what the scenario file describes and what the state
// file keeps between calls and processes (see sim/kyxapi/README.md).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kyx/api/kyxapi.h"

namespace kyxsim {

struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Settings of one controller that no single API record holds.
struct ControllerSettings {
    KYX_ADAPTER_INFO adapter{};
    uint32_t openStatus = KYX_STS_SUCCESS;  // 1 or 418
    uint64_t ownerId = 0;
    uint32_t verifyEnabled = 0;
    uint32_t verifyRate = 1;
    uint32_t verifyInfo2 = 1;     // 0: KyxVerifyContainerGetInfo2 is refused (an older controller)
    uint32_t versionStatus = 1;
    uint32_t copyback = 0;
    uint32_t alarm = 0;           // the alarm word KyxAlarm reads (1 enabled)
    uint32_t hasOptions = 1;      // 0: KyxGetContainerOptions is refused
    uint32_t hasRaid6Options = 1; // 0: KyxGetRaid6Options is refused
    uint32_t paused = 0;
    uint32_t alarmSounding = 0;   // KyxAlarm 2: 1 sounding, 0 silenced
    uint32_t nvramLog = 0;        // 1: the controller keeps its events in its NVRAM log too
    uint32_t reconditioning = 0;  // a battery recondition was started
    uint32_t rescans = 0;         // KyxPauseResumeIo calls: each rescans the controller
    uint32_t diagnostics = 0;     // KyxOnlineControllerDiagnostic runs
    int64_t pauseUntil = 0;       // seam time when a timed pause ends (0: none)
};

struct Partner {
    uint64_t ownerId = 0;
    WCHAR computerName[52]{};
};

struct Device {
    KYX_STORAGE_DEVICE record{};
    bool hasSmart = false;
    KYX_SMART_INFO smart{};
    std::vector<KYX_DISK_SAS_PHY> phys;      // at most two
    std::vector<uint8_t> vpdPages{0x00};     // pages the drive answers (page 0 lists them)
    std::string unitSerial;                  // page 0x80 serial bytes
    int failPage = -1;                       // a VPD page whose read fails with a check condition
    std::string inquirySerial;               // standard INQUIRY bytes 36-43
    std::string inquiryFru;                  // standard INQUIRY bytes 114-125
};

struct SesElement {
    uint8_t status[4]{};
    uint8_t control[4]{};      // the last control bytes written to the element with its select bit set
    std::string descriptor;
    uint64_t sasAddress = 0;   // the element's phys (device slots); 0: none
    uint64_t sasAddress2 = 0;
    uint64_t attachedAddress = 0;
};

struct SesType {
    uint8_t elementType = 0;
    std::string text;
    uint8_t overallStatus[4]{};
    std::string overallDescriptor;
    std::vector<SesElement> elements;
};

struct Enclosure {
    uint32_t index = 0;
    bool ses = false;
    uint8_t channel = 0, target = 0, lun = 0;
    KYX_SAFTE_CONFIG config{};
    KYX_SAFTE_STATUS status{};
    std::string vendor, product;        // SES configuration page enclosure descriptor
    std::vector<SesType> types;         // SES pages; a SAF-TE enclosure may answer them by pass-through
    // What the enclosure was told: its alarm, its identify light, each slot's identify light.
    uint8_t alarmOn = 0, identify = 0;
    uint8_t slotIdentify[KYX_SAFTE_MAX_SLOTS]{};
};

struct Partition {
    KYX_PARTITION_ENTRY entry{};
    KYX_PARTITION_INFO info{};
};

// What the host's disk of a presented container tells about itself (sim/kyxapi/Disks.h). A text not set
// answers its default; a text set empty is not in the descriptor at all.
enum class PartitionStyle : uint32_t { Mbr = 0, Gpt = 1, Raw = 2 };
struct DiskFace {
    std::optional<std::string> vendor, product, revision, serial;
    PartitionStyle style = PartitionStyle::Raw;  // a disk never initialised
    uint32_t mbrSignature = 0;
    uint8_t gptId[16]{};                         // the GUID's bytes as Windows lays them out
    // For tests of the host's side: the Win32 error every open fails with (0: opens), and a device
    // descriptor whose text offsets all point past the bytes it answers.
    uint32_t openError = 0;
    bool badOffsets = false;
};

// What the controller knows of a container's shape beyond its record: a RAID 50 or 60 on drives is split
// into `groups` equal groups (0: two).
struct ContainerShape {
    uint32_t groups = 0;
};

struct Container {
    KYX_CONTAINER_INFO record{};
    KYX_CACHE_PARAMS cache{};
    ContainerShape shape;
    std::vector<Partition> partitions;
    DiskFace disk;
    Container() {
        for (auto& r : record.morphRefs) r = KYX_NO_CONTAINER;
        for (auto& r : record.pairRefs) r = KYX_NO_CONTAINER;
        record.partnerContainer = KYX_NO_CONTAINER;
    }
};

struct DiskSet {
    KYX_DISK_SET record{};
    std::vector<KYX_DEVICE_LOCATION> members;
};

// A running controller job. Progress runs on the seam clock from `start` over `duration` seconds unless
// the task is stuck at `stuckAt` tenths of a percent.
struct Task {
    uint32_t id = 0;
    uint32_t function = 0;
    uint32_t container = KYX_NO_CONTAINER;  // a container task; else a device task on `device`
    uint32_t uid = 0;
    KYX_DEVICE_LOCATION device{};
    int64_t start = 0;
    uint32_t duration = 1000;
    int32_t stuckAt = -1;
    uint32_t further = 0;
    // What finishing does: a morph's new shape.
    uint32_t newType = 0;
    uint64_t newSize = 0;
    uint32_t newStripe = 0;
};

// One event queued for the handles open when it happened (`seq` orders them), or, in the scenario, one
// that every newly opened handle receives `delay` seconds after its open.
struct QueuedEvent {
    uint64_t seq = 0;
    uint32_t delay = 0;
    KYX_EVENT_RECORD record{};
};

struct NvramEntry {
    uint32_t time = 0;
    KYX_EVENT_RECORD record{};
};

// A disk diagnostic of one drive, advancing on the seam clock.
struct DiskDiagnostic {
    KYX_DEVICE_LOCATION device{};
    uint32_t type = 0;
    int64_t start = 0;
    uint32_t duration = 60;
    uint32_t aborted = 0;
};

enum class SpareKind { Global, Dedicated, Candidate };
struct Spare {
    SpareKind kind = SpareKind::Global;
    uint32_t container = KYX_NO_CONTAINER;  // dedicated spares
    KYX_DEVICE_LOCATION location{};
};

struct Controller {
    ControllerSettings settings;
    KYX_GENERAL_INFO info{};
    KYX_BATTERY_INFO battery{};
    KYX_PCI_IDS pci{};
    KYX_CONTAINER_OPTIONS containerOptions{};
    KYX_RAID6_OPTIONS raid6{};
    bool hasPartner = false;
    Partner partner;
    std::vector<KYX_ADAPTER_SAS_PHY> phys;
    std::vector<KYX_CHANNEL_INFO> channels;
    std::vector<Device> devices;
    std::vector<Enclosure> enclosures;
    std::vector<Container> containers;
    std::vector<DiskSet> diskSets;
    std::vector<Spare> spares;
    std::vector<Task> tasks;
    uint32_t nextTaskId = 1;
    std::vector<QueuedEvent> events;       // queued, in seq order
    std::vector<QueuedEvent> openEvents;   // the scenario's events for every new handle
    uint64_t nextEventSeq = 1;
    std::vector<NvramEntry> nvram;
    std::vector<KYX_DEAD_DRIVE_ENTRY> deadDrives;
    std::vector<KYX_DRIVE_ERROR_ENTRY> driveErrors;
    std::vector<DiskDiagnostic> diagnostics;

    std::string name() const;
};

// An open handle: the process that opened it, its controller, its access and whether it is the second
// handle of a cluster pair.
struct Handle {
    uint64_t id = 0;
    int pid = 0;
    std::string adapter;
    uint32_t access = KYX_ACC_READ_ONLY;
    bool second = false;
    uint64_t pair = 0;  // the other handle of the same open call (0: none)
    int64_t openedAt = 0;        // seam time of the open
    uint64_t nextEvent = 0;      // the first queued event seq this handle has not read
    uint32_t openEventsRead = 0; // the scenario's open events it has read
};

// An injected answer: a function (narrowed by any of the optional fields) answers `status`; with
// `record` set, the enumeration reports its record of that index with `status` instead.
struct Fault {
    std::string function;
    std::string adapter;
    int64_t op = -1, sub = -1, container = -1, page = -1, record = -1;
    int channel = -1, target = -1, lun = -1;
    int32_t status = KYX_STS_FAILURE;
    uint32_t times = 1;  // 0: always
};

struct State {
    std::vector<Controller> controllers;
    std::vector<Handle> handles;
    std::vector<Fault> faults;
    uint64_t nextHandle = 1;
    // The machine's clock: the seam clock moved by `clockOffset` seconds, or, with `clockFixed`, held at
    // `clockAt` until a control request advances it (so several processes agree on the time to the second).
    bool clockFixed = false;
    int64_t clockAt = 0;
    int64_t clockOffset = 0;
};

// Scenario and state text (Scenario.cpp).
State parseScenario(const std::string& text);           // throws ScenarioError naming line and field
std::string writeState(const State& state);
Fault parseFault(const std::string& request);           // "fn=... status=..." (throws ScenarioError)
std::string writeFault(const Fault& fault);
// Control requests "event adapter=NAME (hex=... | kind=... [container= code= group= subtype= channel= target=
// lun=])" and "task adapter=NAME function=... [container=|channel= target= lun=] [duration=] [stuckAt=]".
KYX_EVENT_RECORD parseEvent(const std::string& request, std::string& adapter);
Task parseTask(const std::string& request, std::string& adapter);
// Control request "disk adapter=NAME container=N [diskNumber=] [disk fields of the container line]": the
// fields it gives are applied to the container's disk (throws ScenarioError for a bad request, an unknown
// controller or container, or a disk number another disk has).
void applyDiskRequest(State& s, const std::string& request);

// Text helpers shared by the simulator.
std::string wideToText(const WCHAR* text, size_t count);

}  // namespace kyxsim
