// The controller node, its feature block and the configuration node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storlib/Addr.h"
#include "storlib/Enums.h"
#include "storlib/RaidObject.h"
#include "storlib/Ret.h"

class Buffer;
class Progress;
class StorEventCollection;
struct GenericRecord;

// Controller limits of getLimit/setLimit. A controller family may answer further numbers.
enum Limit : int32_t {
    LIMIT_MAX_LOGICAL_DRIVES = 1,
    LIMIT_MAX_ARRAYS = 2,
    LIMIT_MAX_SPANNED_ARRAYS = 3,
    LIMIT_MAX_CHANNELS = 4,
    LIMIT_MAX_ID = 5,
    LIMIT_MAX_DEVICES_PER_ARRAY = 6,
    LIMIT_MAX_CONTROLLERS = 7,
    LIMIT_MAX_CONFIGURED_DRIVES = 9,
    LIMIT_MAX_GLOBAL_SPARES = 10,
    LIMIT_MAX_ASSIGNED_SPARES_PER_ARRAY = 11,
};

// Indexes 0 to 44 of a controller's feature values; the named ones are those a controller family fills.
enum FeatureEnum : int32_t {
    featRaid0 = 0,
    featRaid1 = 1,
    featRaid10 = 4,
    featUltra160Scsi = 9,
    featUltra320Scsi = 10,
    featSimpleVolume = 11,
    featQuickInit = 13,
    featEnableHDDCache = 16,
    featSATA150 = 17,
    featDDFCoercion = 18,
    featDataScrubbing = 19,
    featAutoRebuild = 20,
    featFlashBios = 21,
    featDownDrive = 22,
};

class AdapterFeatures : public RaidObject {
public:
    static constexpr int kFeatureCount = 45;

    AdapterFeatures();
    AdapterFeatures(const AdapterFeatures& other);
    AdapterFeatures& operator=(const AdapterFeatures& other);
    ~AdapterFeatures() override;

    bool isInstanceOf(const char* name) const override;
    const char* typeName() const override { return "AdapterFeatures"; }
    const char* serializedName() const override { return "AdapterFeatures"; }

    // Indexes outside 0..44 are ignored (set) or read as 0 (get).
    virtual void setFeature(FeatureEnum f, int value);
    virtual int getFeature(FeatureEnum f) const;

protected:
    int features[kFeatureCount] = {};
};

// A part of a controller's configuration that could not be read while the controller's node was built,
// so that the tree shows less of the controller than there is. It stays with the node and is never written
// out: the configuration read answers the failure, and a caller that shows the tree can name what is
// missing.
struct UnreadPart {
    enum Kind : int32_t {
        kControllerConfiguration,  // the controller's own pages: nothing behind the controller is shown
        kConfigurationPage,        // configuration page `page`: the objects it and the later pages list
        kDevicePage,               // physical-device page `page`: its devices and the simple volumes on them
        kLogicalDriveRecord,       // the record of the logical drive `where` names: that logical drive
        kMemberRecord,             // the own record of a member drive (`where`: logical drive, channel, device)
    };
    // A request that answered with nothing usable counts as a failed lookup (-2): a part is never unread
    // with a result that says success.
    UnreadPart(Kind kind, const Addr& where, const Ret& answer, int32_t page = 0)
        : kind(kind), where(where), page(page), result(answer.getReturn() != Ret::kSuccess ? answer
                                                                                          : Ret(Ret::kNoSuchObject)) {}

    Kind kind;
    Addr where;    // the ids of what is missing, as far as they are known
    int32_t page;  // the page of kConfigurationPage and kDevicePage
    Ret result;    // the answer of the request that failed
};

class Adapter : public RaidObject {
public:
    Adapter();
    Adapter(int type, int id, EnumControllerStatus status, const char* biosVersion, const char* firmwareVersion,
            const char* driverVersion, int physicalSlot, bool unattended, int maxLogicalDrives, int maxArrays,
            int maxSpannedArrays, int maxChannels, int maxID, int maxDevicesPerArray, int maxControllers);
    Adapter(const Adapter& other);
    // Copies the identity: type, id, status, the three version texts and the physical slot.
    Adapter& operator=(const Adapter& other);
    ~Adapter() override;

    using RaidObject::operator==;
    bool operator==(const Addr& a) const override;
    bool operator==(const Adapter& other) const;
    bool operator!=(const Adapter& other) const { return !(*this == other); }
    using RaidObject::operator!=;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "Adapter"; }
    const char* serializedName() const override { return "Controller"; }

    // Controller operations; a controller family overrides what it supports.
    virtual Ret getProgress(Progress& progress);
    virtual Ret deleteAllArrays();
    virtual Ret pauseResumeIO(uint32_t flags);
    virtual Ret resetAdapterRaidConfig();
    virtual Ret setDefective();
    virtual Ret scanForDrives(bool async);
    virtual Ret getEvents(std::string& xml);
    virtual Ret getEvents(StorEventCollection& events);
    virtual Ret getEvents(uint32_t fromSequence, std::vector<GenericRecord>& records);
    virtual Ret getEvents(uint32_t fromSequence, std::string& xml);
    virtual Ret setAttendanceMode(bool unattended);
    virtual int getLimit(Limit which) const;
    virtual void setLimit(Limit which, int value);
    virtual Ret createLogicalDrive(Addr addr, EnumRaidLevel level, AddrCollection members, uint32_t size,
                                   int stripeSize);
    virtual Ret identifyDevice(bool on);
    virtual Ret getConfiguration(Buffer& blob);
    virtual Ret setConfiguration(Buffer& blob);
    virtual Ret getControllerLog(EnumLogTypeRequest type, char* buffer, uint32_t& length);
    virtual Ret setBiosMenu(EnumBiosMode mode);
    virtual Ret setDataScrubActive(bool active);
    virtual Ret setDataScrubRate(EnumPriorityLevel rate);
    virtual Ret testAllSpares();
    virtual Ret upgradeControllerFirmware(const char* file, bool force);
    virtual int getCacheMemory() const;
    virtual int getInstalledMemory() const;
    // Forward to the controller's features node; without one, set does nothing and get answers 0.
    virtual void setFeature(FeatureEnum f, int value);
    virtual int getFeature(FeatureEnum f) const;

    void setAdapterStatus(EnumControllerStatus status) { adapterStatus = status; }

    // What the build of this node could not read, in the order it was met; empty when the node shows the
    // whole controller.
    void addUnreadPart(const UnreadPart& part) { unreadParts.push_back(part); }
    const std::vector<UnreadPart>& getUnreadParts() const { return unreadParts; }

    int getAdapterType() const { return adapterType; }
    int getAdapterID() const { return adapterID; }
    EnumControllerStatus getAdapterStatus() const { return adapterStatus; }
    const char* getBiosVersion() const { return biosVersion; }
    const char* getFirmwareVersion() const { return firmwareVersion; }
    const char* getDeviceDriverVersion() const { return deviceDriverVersion; }
    int getPhysicalSlot() const { return physicalSlot; }
    bool isUnattended() const { return unattended; }
    int getMaxTopLevelLogicalDrives() const { return maxTopLevelLogicalDrives; }
    uint32_t getReservedInBeginning() const { return reservedInBeginning; }
    uint32_t getReservedInEnd() const { return reservedInEnd; }
    AdapterFeatures* getFeatures() const { return features; }
    int getMaxTotalRAIDMembers() const { return maxTotalRAIDMembers; }
    int getMaxSnapshots() const { return maxSnapshots; }
    int getMaxStripeSize() const { return maxStripeSize; }
    int getMinStripeSize() const { return minStripeSize; }
    const char* getDeviceVendor() const { return deviceVendor; }
    const char* getDeviceName() const { return deviceName; }
    uint32_t getPciVendorID() const { return pciVendorID; }
    uint32_t getPciDevice() const { return pciDevice; }
    uint32_t getPciDeviceID() const { return pciDeviceID; }
    uint32_t getPciSubVendor() const { return pciSubVendor; }
    uint32_t getPciSubDevice() const { return pciSubDevice; }
    uint32_t getPCIBus() const { return pciBus; }
    uint32_t getPCIFunction() const { return pciFunction; }
    bool IsClustered() const { return clustered; }
    EnumBatteryStatus getBatStatus() const { return batStatus; }
    bool IsBatTempWarning() const { return batTempWarning; }
    bool IsBatReconditionRequired() const { return batReconditionRequired; }
    int getBatFullCapacity() const { return batFullCapacity; }
    int getBatRemainingCapacity() const { return batRemainingCapacity; }
    int getBatCurrentDraw() const { return batCurrentDraw; }
    int getBuildNum() const { return buildNum; }
    bool IsAsyncRescanActive() const { return asyncRescanActive; }
    bool IsDataScrubbingActive() const { return dataScrubbingActive; }
    bool IsCopyBackEnabled() const { return copyBackEnabled; }
    EnumCodeVersionStatus getVersionMatchStatus() const { return versionMatchStatus; }
    uint32_t getMaxNumPhy() const { return maxNumPhy; }
    uint32_t getMaxSasPorts() const { return maxSasPorts; }
    uint32_t getSerialNum0() const { return serialNum0; }
    uint32_t getSerialNum1() const { return serialNum1; }

protected:
    static constexpr int kLimitCount = 7;
    static constexpr size_t kVersionWidth = 32;

    // A controller family fills these directly while it builds the controller.
    int adapterType = 0;
    int adapterID = 0;
    EnumControllerStatus adapterStatus{};
    char biosVersion[kVersionWidth] = {};
    char firmwareVersion[kVersionWidth] = {};
    char deviceDriverVersion[kVersionWidth] = {};
    int physicalSlot = 0;
    bool unattended = false;
    // maxLogicalDrives, maxArrays, maxSpannedArrays, maxChannels, maxID, maxDevicesPerArray, maxControllers
    int limits[kLimitCount] = {};
    int maxTopLevelLogicalDrives = 0;
    uint32_t reservedInBeginning = 0;
    uint32_t reservedInEnd = 0;
    AdapterFeatures* features = nullptr;  // a child of this node; the tree owns it
    int maxTotalRAIDMembers = 0;
    int maxSnapshots = 0;
    int maxStripeSize = 0;
    int minStripeSize = 0;
    char deviceVendor[32] = {};
    char deviceName[32] = {};
    uint32_t pciVendorID = 0;
    uint32_t pciDevice = 0;
    uint32_t pciDeviceID = 0;
    uint32_t pciSubVendor = 0;
    uint32_t pciSubDevice = 0;
    uint32_t pciBus = 0;
    uint32_t pciFunction = 0;
    bool clustered = false;
    EnumBatteryStatus batStatus{};
    bool batTempWarning = false;
    bool batReconditionRequired = false;
    int batFullCapacity = 0;
    int batRemainingCapacity = 0;
    int batCurrentDraw = 0;
    int buildNum = 0;
    bool asyncRescanActive = false;
    bool dataScrubbingActive = false;
    bool copyBackEnabled = false;
    EnumCodeVersionStatus versionMatchStatus{};
    uint32_t maxNumPhy = 0;
    uint32_t maxSasPorts = 0;
    uint32_t serialNum0 = 0;
    uint32_t serialNum1 = 0;
    std::vector<UnreadPart> unreadParts;
};

class Config : public RaidObject {
public:
    explicit Config(int configID);
    ~Config() override;

    bool isInstanceOf(const char* name) const override;
    void writeTo(Writer* writer) const override;
    const char* typeName() const override { return "Config"; }
    const char* serializedName() const override { return "Config"; }

    // Configuration-level operations no controller family implements.
    virtual Ret applyConfiguration(const Buffer& blob);
    virtual Ret clearConfiguration();
    virtual Ret saveConfiguration(Buffer& blob);

    int getConfigID() const { return configID; }

protected:
    int configID;
};
