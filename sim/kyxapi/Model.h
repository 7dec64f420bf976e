// kyxsim's model of the machine's Kyx controllers: what the scenario file describes and what the state
// file keeps between calls and processes (see sim/kyxapi/README.md).
#pragma once

#include <cstdint>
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
};

struct Partition {
    KYX_PARTITION_ENTRY entry{};
    KYX_PARTITION_INFO info{};
};

struct Container {
    KYX_CONTAINER_INFO record{};
    KYX_CACHE_PARAMS cache{};
    std::vector<Partition> partitions;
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
};

// Scenario and state text (Scenario.cpp).
State parseScenario(const std::string& text);           // throws ScenarioError naming line and field
std::string writeState(const State& state);
Fault parseFault(const std::string& request);           // "fn=... status=..." (throws ScenarioError)
std::string writeFault(const Fault& fault);

// Text helpers shared by the simulator.
std::string wideToText(const WCHAR* text, size_t count);

}  // namespace kyxsim
