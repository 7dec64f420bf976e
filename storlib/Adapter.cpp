/*
 * Implements what controller families share: a controller node, its block of numbered feature
 * values, and a configuration node, with their copying, comparing, type checks and attribute
 * output. Controller operations answer a common failure here, and a derived class overrides those
 * it supports. Limits are kept in the controller itself, while features are forwarded to a
 * separate node, so that node must be attached before a feature can be stored. Numbers out of
 * range are ignored on writing and read as 0.
 */
#include "storlib/Adapter.h"

#include <cstring>

#include "storlib/FixedText.h"
#include "storlib/Debug.h"
#include "storlib/Writer.h"

namespace {

// An address id with this value counts as not given, which is how the address comparison below
// tells a controller from something beneath it.
constexpr uint32_t kUnset = 0x7FFFFFFF;

// Compares the text and not the pointer. A null name is answered with false before strcmp could
// read it.
bool named(const char* name, const char* expected) { return name != nullptr && std::strcmp(name, expected) == 0; }

Ret notSupported() { return Ret(-1); }

}  // namespace

// ---- AdapterFeatures -------------------------------------------------------------------------------------

AdapterFeatures::AdapterFeatures() { traceConstruct("AdapterFeatures"); }

// Reads the source through its virtual getter, so a derived source that overrides getFeature
// decides the values copied. The assignment below copies the stored array instead.
AdapterFeatures::AdapterFeatures(const AdapterFeatures& other) : RaidObject(other) {
    traceConstruct("AdapterFeatures");
    for (int i = 0; i < kFeatureCount; ++i) features[i] = other.getFeature(FeatureEnum(i));
}

AdapterFeatures& AdapterFeatures::operator=(const AdapterFeatures& other) {
    RaidObject::operator=(other);
    std::memcpy(features, other.features, sizeof features);
    return *this;
}

AdapterFeatures::~AdapterFeatures() { traceDestruct("AdapterFeatures"); }

// Asks the base class when its own name does not match, so an object also answers to the names its
// base accepts.
bool AdapterFeatures::isInstanceOf(const char* name) const {
    return named(name, "AdapterFeatures") || RaidObject::isInstanceOf(name);
}

// The enum can carry numbers it does not name, so the index is checked: 0 to 44 are stored, while
// -1 or 45 changes nothing.
void AdapterFeatures::setFeature(FeatureEnum f, int value) {
    int i = int(f);
    if (i >= 0 && i < kFeatureCount) features[i] = value;
}

// A result of 0 can mean a stored 0 or an index out of range; the caller cannot tell them apart.
int AdapterFeatures::getFeature(FeatureEnum f) const {
    int i = int(f);
    return i >= 0 && i < kFeatureCount ? features[i] : 0;
}

// ---- Adapter ---------------------------------------------------------------------------------------------

Adapter::Adapter()
    : batStatus(EnumBatteryStatus(1)), batReconditionRequired(true), versionMatchStatus(EnumCodeVersionStatus(2)) {}

// The limits are listed in the order of the Limit numbers 1 to 7, which getLimit and setLimit rely
// on. Unlike the default constructor, this one leaves batReconditionRequired false.
Adapter::Adapter(int type, int id, EnumControllerStatus status, const char* bios, const char* firmware,
                 const char* driver, int slot, bool unattendedMode, int maxLogicalDrives, int maxArrays,
                 int maxSpannedArrays, int maxChannels, int maxID, int maxDevicesPerArray, int maxControllers)
    : adapterType(type),
      adapterID(id),
      adapterStatus(status),
      physicalSlot(slot),
      unattended(unattendedMode),
      limits{maxLogicalDrives, maxArrays, maxSpannedArrays, maxChannels, maxID, maxDevicesPerArray, maxControllers},
      batStatus(EnumBatteryStatus(1)),
      versionMatchStatus(EnumCodeVersionStatus(2)) {
    copyFixedText(biosVersion, bios);
    copyFixedText(firmwareVersion, firmware);
    copyFixedText(deviceDriverVersion, driver);
    traceConstruct("Adapter");
}

// Copies member by member, so limits, battery values and unread parts come along, all of which the
// assignment below leaves alone.
Adapter::Adapter(const Adapter& other) = default;

// Members outside the identity, such as the limits, the unattended flag and the features pointer,
// keep the values the target had.
Adapter& Adapter::operator=(const Adapter& other) {
    RaidObject::operator=(other);
    adapterType = other.adapterType;
    adapterID = other.adapterID;
    adapterStatus = other.adapterStatus;
    std::memcpy(biosVersion, other.biosVersion, sizeof biosVersion);
    std::memcpy(firmwareVersion, other.firmwareVersion, sizeof firmwareVersion);
    std::memcpy(deviceDriverVersion, other.deviceDriverVersion, sizeof deviceDriverVersion);
    physicalSlot = other.physicalSlot;
    return *this;
}

Adapter::~Adapter() { traceDestruct("Adapter"); }

// Matches an address that names the controller and nothing below it. For controller 2, an address
// with adapter 2 and channel 0 does not match, because its channel is set.
bool Adapter::operator==(const Addr& a) const {
    return a.getAdapterID() == uint32_t(adapterID) && a.getArrayID() == kUnset && a.getLogicalDriveID() == kUnset &&
           a.getChannelID() == kUnset && a.getDeviceID() == kUnset;
}

// Compares the same seven fields that the assignment copies, so two controllers can be equal while
// their limits or battery values differ. The version texts are compared up to their terminator.
bool Adapter::operator==(const Adapter& other) const {
    return adapterType == other.adapterType && adapterID == other.adapterID &&
           adapterStatus == other.adapterStatus && std::strcmp(biosVersion, other.biosVersion) == 0 &&
           std::strcmp(firmwareVersion, other.firmwareVersion) == 0 &&
           std::strcmp(deviceDriverVersion, other.deviceDriverVersion) == 0 && physicalSlot == other.physicalSlot;
}

bool Adapter::isInstanceOf(const char* name) const {
    return named(name, "Adapter") || RaidObject::isInstanceOf(name);
}

// The attribute names are independent of the member names: adapterID, for example, is written as
// controllerID. Battery, PCI and feature values are not written here.
void Adapter::writeTo(Writer* w) const {
    w->writeAttribute("controllerID", adapterID);
    w->writeAttribute("controllerType", adapterType);
    w->writeAttribute("controllerStatus", int(adapterStatus));
    w->writeAttribute("biosVersion", static_cast<const char*>(biosVersion));
    w->writeAttribute("firmwareVersion", static_cast<const char*>(firmwareVersion));
    w->writeAttribute("driverVersion", static_cast<const char*>(deviceDriverVersion));
    w->writeAttribute("physicalSlot", physicalSlot);
    w->writeAttribute("unattended", unattended);
    // Names and values are paired by index, so this list must keep the order of the limits array;
    // entry 3, for instance, is maxChannels in both.
    static const char* const kLimitNames[kLimitCount] = {"maxLogicalDrives", "maxArrays",  "maxSpannedArrays",
                                                         "maxChannels",      "maxID",      "maxDevicesPerArray",
                                                         "maxControllers"};
    for (int i = 0; i < kLimitCount; ++i) w->writeAttribute(kLimitNames[i], limits[i]);
}

// This and the other unsupported operations leave their output arguments untouched, so a caller
// has to check the result before using them.
Ret Adapter::getProgress(Progress&) { return notSupported(); }
Ret Adapter::deleteAllArrays() { return notSupported(); }
Ret Adapter::pauseResumeIO(uint32_t) { return notSupported(); }
Ret Adapter::resetAdapterRaidConfig() { return notSupported(); }
Ret Adapter::setDefective() { return notSupported(); }
Ret Adapter::scanForDrives(bool) { return notSupported(); }
Ret Adapter::getEvents(std::string&) { return notSupported(); }
Ret Adapter::getEvents(StorEventCollection&) { return notSupported(); }
Ret Adapter::getEvents(uint32_t, std::vector<GenericRecord>&) { return notSupported(); }
Ret Adapter::getEvents(uint32_t, std::string&) { return notSupported(); }
Ret Adapter::setAttendanceMode(bool) { return notSupported(); }

// Limit numbers start at 1 and the array at 0, so LIMIT_MAX_CHANNELS, which is 4, reads limits[3].
// The named limits 9 to 11 have no place in the array and answer 0 unless a derived class handles
// them.
int Adapter::getLimit(Limit which) const {
    int i = int(which);
    return i >= 1 && i <= kLimitCount ? limits[i - 1] : 0;
}

// A number outside 1 to 7 is dropped without any sign to the caller.
void Adapter::setLimit(Limit which, int value) {
    int i = int(which);
    if (i >= 1 && i <= kLimitCount) limits[i - 1] = value;
}

Ret Adapter::createLogicalDrive(Addr, EnumRaidLevel, AddrCollection, uint32_t, int) { return notSupported(); }
Ret Adapter::identifyDevice(bool) { return notSupported(); }
Ret Adapter::getConfiguration(Buffer&) { return notSupported(); }
Ret Adapter::setConfiguration(Buffer&) { return notSupported(); }
Ret Adapter::getControllerLog(EnumLogTypeRequest, char*, uint32_t&) { return notSupported(); }
Ret Adapter::setBiosMenu(EnumBiosMode) { return notSupported(); }
Ret Adapter::setDataScrubActive(bool) { return notSupported(); }
Ret Adapter::setDataScrubRate(EnumPriorityLevel) { return notSupported(); }
Ret Adapter::testAllSpares() { return notSupported(); }
Ret Adapter::upgradeControllerFirmware(const char*, bool) { return notSupported(); }
// The return type has no room for a failure, so 0 stands for a size that this class does not know.
int Adapter::getCacheMemory() const { return 0; }
int Adapter::getInstalledMemory() const { return 0; }

// Without a features node the value is lost; it is not kept for a node attached later.
void Adapter::setFeature(FeatureEnum f, int value) {
    if (features != nullptr) features->setFeature(f, value);
}

// The features node does the range check. A 0 can therefore mean no node, an index out of range,
// or a stored 0.
int Adapter::getFeature(FeatureEnum f) const { return features != nullptr ? features->getFeature(f) : 0; }

// ---- Config ----------------------------------------------------------------------------------------------

Config::Config(int id) : configID(id) { traceConstruct("Config"); }

Config::~Config() { traceDestruct("Config"); }

bool Config::isInstanceOf(const char* name) const { return named(name, "Config") || RaidObject::isInstanceOf(name); }

void Config::writeTo(Writer* w) const { w->writeAttribute("configID", configID); }

Ret Config::applyConfiguration(const Buffer&) { return notSupported(); }
Ret Config::clearConfiguration() { return notSupported(); }
// The buffer stays as the caller passed it, so its content says nothing about the configuration.
Ret Config::saveConfiguration(Buffer&) { return notSupported(); }
