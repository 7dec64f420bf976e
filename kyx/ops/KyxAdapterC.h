// One Kyx controller in the configuration tree: opens the controller through the controller library
// (taking the handles over from its predecessor in the tree being replaced), reads its general information,
// battery, alarm, verify and version state, fills the feature map and writes the kyx* attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kyx/api/kyxapi.h"
#include "kyx/core/AdapterC.h"
#include "kyx/ops/KyxContainerInfo.h"

class SystemC;

class KyxAdapterC : public AdapterC {
public:
    static constexpr int32_t kControllerType = 1280;
    static constexpr int32_t kStatusOk = 0;
    static constexpr int32_t kStatusFailed = 5;

    // Built from one adapter record at its position in the enumeration; opens the controller and registers
    // the controller's methods.
    KyxAdapterC(const KYX_ADAPTER_INFO& record, SystemC* parent, uint32_t index);
    // Deletes the configuration below it and then the container list; closes the saved read-write handle
    // and the primary handle.
    ~KyxAdapterC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The controller attributes, then the kyx* ones.
    void writeAttributes(AttributeWriter& writer) const override;

    // Opens the controller again when it has no primary handle; true when it has one.
    bool ensureOpen();

    KYX_HANDLE getHandle() const { return handle; }
    KYX_HANDLE getSecondHandle() const { return secondHandle; }
    const std::string& getAdapterName() const { return adapterName; }
    uint32_t getSerialNumber() const { return serialNumber; }
    uint64_t getOwnerId1() const { return ownerId1; }
    uint64_t getOwnerId2() const { return ownerId2; }
    const std::string& getNodeName1() const { return nodeName1; }
    const std::string& getNodeName2() const { return nodeName2; }
    bool hasGeneralInfo() const { return generalInfoRead; }
    const KYX_GENERAL_INFO& getGeneralInfo() const { return generalInfo; }
    const KYX_PCI_IDS& getPciIds() const { return pciIds; }
    int32_t getVersionMatchStatus() const { return versionMatchStatus; }

    bool isFirstPoll() const { return firstPoll; }
    void setFirstPoll(bool value) { firstPoll = value; }
    bool isAsyncRescanActive() const { return asyncRescanActive; }
    void setAsyncRescanActive(bool value) { asyncRescanActive = value; }
    bool isDataScrubbingActive() const { return dataScrubbingActive; }
    void setDataScrubbingActive(bool value) { dataScrubbingActive = value; }
    int32_t getDataScrubRate() const { return dataScrubRate; }
    void setDataScrubRate(int32_t value) { dataScrubRate = value; }
    // A read-write handle an operation keeps open across calls; closed with the node.
    KYX_HANDLE getSavedReadWriteHandle() const { return savedReadWriteHandle; }
    void setSavedReadWriteHandle(KYX_HANDLE value) { savedReadWriteHandle = value; }
    // The container records of the last build, in the order the controller answered them; the logical
    // drives refer to them, so the list is emptied only after the logical drives are gone.
    KyxContainerList& getContainers() { return containers; }
    const KyxContainerList& getContainers() const { return containers; }

private:
    // Takes the handles over from the same controller in the tree being replaced, or opens it; then reads
    // what the handle gives.
    void open();
    // The same controller in the tree being replaced (same serial number and adapter name), or null.
    KyxAdapterC* predecessor();
    bool takeOverHandles(KyxAdapterC* old);
    void readGeneralInformation();
    void readAlarmAndBattery();
    void readOwnersAndNodeNames();
    void registerMethods();
    void closeHandles();

    std::string adapterName;
    uint32_t serialNumber = 0;
    KYX_HANDLE handle = nullptr;
    KYX_HANDLE secondHandle = nullptr;
    KYX_HANDLE savedReadWriteHandle = nullptr;
    uint64_t ownerId1 = 0;
    uint64_t ownerId2 = 0;
    std::string nodeName1;
    std::string nodeName2;
    bool generalInfoRead = false;
    KYX_GENERAL_INFO generalInfo{};
    KYX_BATTERY_INFO batteryRecord{};
    KYX_PCI_IDS pciIds{};
    bool firstPoll = true;
    bool asyncRescanActive = false;
    bool dataScrubbingActive = false;
    int32_t dataScrubRate = 0;
    int32_t versionMatchStatus = 2;
    bool copybackEnabled = false;
    std::optional<KYX_CONTAINER_OPTIONS> containerOptions;
    std::optional<KYX_RAID6_OPTIONS> raid6Options;
    KyxContainerList containers;
};

// The controller a node belongs to: the nearest "KyxController" up its parents (the node itself
// included); null when there is none.
KyxAdapterC* controllerOf(StorObjectC* node);
