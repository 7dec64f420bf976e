// One controller: identity, versions, memory, battery and feature list. Its children are its channels
// (always first, in creation order), then arrays, logical drives and anything else the build adds.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "kyx/core/StorObjectC.h"

class ChannelC;
class SystemC;

// Named controller features with a signed value each, written one attribute per feature in byte-wise name
// order. The names are copied, so a caller may pass any text.
class AdapterFeaturesC {
public:
    AdapterFeaturesC();
    AdapterFeaturesC(const AdapterFeaturesC&) = delete;
    AdapterFeaturesC& operator=(const AdapterFeaturesC&) = delete;
    ~AdapterFeaturesC();

    // Sets or replaces the entry; a null name is ignored.
    void setFeature(const char* name, int32_t value);
    // 0 for a name never set.
    int32_t getFeature(const char* name) const;
    size_t size() const { return features.size(); }
    void writeAttributes(AttributeWriter& writer) const;

private:
    // std::string compares bytes as unsigned, the same order as strcmp.
    std::map<std::string, int32_t> features;
};

// The controller's battery. A battery in status 1, 3 or 4 reports only its status; any other status
// reports the five figures too.
struct BatteryInfo {
    int32_t status = 1;
    bool temperatureWarning = false;
    bool reconditionRequired = true;
    uint32_t fullCapacity = 0;
    uint32_t remainingCapacity = 0;
    uint32_t currentDraw = 0;

    void writeAttributes(AttributeWriter& writer) const;
};

class AdapterC : public StorObjectC {
public:
    // Texts are copied (a null text is empty); adds itself to the system with the parent link.
    AdapterC(SystemC* parent, int32_t controllerType, uint32_t controllerId, int32_t controllerStatus,
             const char* biosVersion, const char* firmwareVersion, const char* driverVersion,
             int32_t physicalSlot, bool unattended);
    // deleteConfiguration, then its own fields.
    ~AdapterC() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override;
    // The element name is fixed here: subclasses that give their own type name keep it.
    const char* serializedName() const override { return "Controller"; }
    void writeAttributes(AttributeWriter& writer) const override;
    // The controller id; the walk goes on to the system.
    StorObjectC* addToAddr(Addr& addr) const override;

    // Places a new channel after the controller's existing channels and before every other child, with the
    // parent link.
    void insertChannel(ChannelC* channel);
    // Deletes everything below the controller: first the logical drives made of member logical drives, then
    // the other logical drives, then the rest (channels with their devices, arrays ...). A data chunk thus
    // dies with its consumer before the node that holds it.
    void deleteConfiguration();

    uint32_t getControllerId() const { return controllerId; }
    void setControllerId(uint32_t value) { controllerId = value; }
    int32_t getControllerType() const { return controllerType; }
    void setControllerType(int32_t value) { controllerType = value; }
    int32_t getControllerStatus() const { return controllerStatus; }
    void setControllerStatus(int32_t value) { controllerStatus = value; }
    const char* getVendor() const { return vendor.c_str(); }
    void setVendor(const char* text) { vendor = text != nullptr ? text : ""; }
    const char* getModel() const { return model.c_str(); }
    void setModel(const char* text) { model = text != nullptr ? text : ""; }
    const char* getBiosVersion() const { return biosVersion.c_str(); }
    void setBiosVersion(const char* text) { biosVersion = text != nullptr ? text : ""; }
    const char* getFirmwareVersion() const { return firmwareVersion.c_str(); }
    void setFirmwareVersion(const char* text) { firmwareVersion = text != nullptr ? text : ""; }
    const char* getDriverVersion() const { return driverVersion.c_str(); }
    void setDriverVersion(const char* text) { driverVersion = text != nullptr ? text : ""; }
    int32_t getPhysicalSlot() const { return physicalSlot; }
    void setPhysicalSlot(int32_t value) { physicalSlot = value; }
    bool isUnattended() const { return unattended; }
    void setUnattended(bool value) { unattended = value; }
    int32_t getAlarmState() const { return alarmState; }
    void setAlarmState(int32_t value) { alarmState = value; }
    uint32_t getInstalledMemory() const { return installedMemory; }
    void setInstalledMemory(uint32_t value) { installedMemory = value; }
    uint32_t getCacheMemory() const { return cacheMemory; }
    void setCacheMemory(uint32_t value) { cacheMemory = value; }
    bool isClustered() const { return clustered; }
    void setClustered(bool value) { clustered = value; }
    BatteryInfo& getBatteryInfo() { return battery; }
    const BatteryInfo& getBatteryInfo() const { return battery; }
    void setBatteryInfo(const BatteryInfo& value) { battery = value; }
    AdapterFeaturesC& getFeatures() { return features; }
    const AdapterFeaturesC& getFeatures() const { return features; }

private:
    uint32_t controllerId;
    int32_t controllerType;
    int32_t controllerStatus;
    std::string vendor;
    std::string model;
    std::string biosVersion;
    std::string firmwareVersion;
    std::string driverVersion;
    int32_t physicalSlot;
    bool unattended;
    int32_t alarmState = 0;
    uint32_t installedMemory = 0;
    uint32_t cacheMemory = 0;
    bool clustered = false;
    BatteryInfo battery;
    AdapterFeaturesC features;
};
