/*
 * Implements the channel nodes: a base with the controller link and channel id, and SCSI, SATA and
 * SAS variants that add their own settings. Each variant's comparison, type test and writeTo
 * handles its own part and relies on Channel for the common one. The setters return Ret(-1)
 * without storing anything, so settings come from construction or copying.
 */
#include "storlib/Channel.h"

#include <cstring>

#include "storlib/Adapter.h"
#include "storlib/Debug.h"
#include "storlib/Writer.h"

namespace {

// The matching in operator== depends on this being the same value as Addr::kUnset.
constexpr uint32_t kUnset = 0x7FFFFFFF;

// A null name matches nothing and never reaches strcmp.
bool named(const char* name, const char* expected) { return name != nullptr && std::strcmp(name, expected) == 0; }

}  // namespace

// ---- Channel ---------------------------------------------------------------------------------------------

Channel::Channel() { traceConstruct("Channel"); }

Channel::Channel(Adapter* c, int id) : controller(c), channelID(id) {
    traceConstruct("Channel");
}

Channel::~Channel() { traceDestruct("Channel"); }

// Channel 1 of adapter 0 matches only when array, logical drive and device are unset, so the
// address of a device on that channel is not taken for the channel itself. A channel with no
// controller matches no address.
bool Channel::operator==(const Addr& a) const {
    return controller != nullptr && a.getAdapterID() == uint32_t(controller->getAdapterID()) &&
           a.getArrayID() == kUnset && a.getLogicalDriveID() == kUnset && a.getChannelID() == uint32_t(channelID) &&
           a.getDeviceID() == kUnset;
}

// Controllers are compared by pointer, so channels with the same id on two Adapter objects differ,
// even if those adapters carry equal ids.
bool Channel::operator==(const Channel& other) const {
    return controller == other.controller && channelID == other.channelID;
}

bool Channel::isInstanceOf(const char* name) const { return named(name, "Channel") || RaidObject::isInstanceOf(name); }

void Channel::writeTo(Writer* w) const { w->writeAttribute("channelID", channelID); }

// SCSIChannel does not override this and so also answers 0, while SATAChannel answers 1 and
// SASChannel 4.
EnumChannelType Channel::getChannelType() const { return EnumChannelType(0); }

// ---- SCSIChannel -----------------------------------------------------------------------------------------

SCSIChannel::SCSIChannel() { traceConstruct("SCSIChannel"); }

// The base constructor runs first, so "Channel" is traced before "SCSIChannel"; destruction traces
// them in reverse.
SCSIChannel::SCSIChannel(Adapter* c, int id, int initiator, EnumSpeed speed)
    : Channel(c, id), initiatorID(initiator), transferSpeed(speed) {
    traceConstruct("SCSIChannel");
}

SCSIChannel::~SCSIChannel() { traceDestruct("SCSIChannel"); }

// The qualified call selects the base comparison of controller and id; a plain == between the two
// objects would call this function again.
bool SCSIChannel::operator==(const SCSIChannel& other) const {
    return Channel::operator==(other) && initiatorID == other.initiatorID && transferSpeed == other.transferSpeed;
}

// A SCSIChannel thus answers to its own name, to "Channel" and to whatever RaidObject accepts.
bool SCSIChannel::isInstanceOf(const char* name) const {
    return named(name, "SCSIChannel") || Channel::isInstanceOf(name);
}

// The base call comes first, so channelID is written ahead of the attributes of the variant.
void SCSIChannel::writeTo(Writer* w) const {
    Channel::writeTo(w);
    w->writeAttribute("type", "scsi");
    w->writeAttribute("initiatorID", initiatorID);
    w->writeAttribute("transferSpeed", int(transferSpeed));
}

Ret SCSIChannel::setInitiatorID(int) { return Ret(-1); }
Ret SCSIChannel::setTransferSpeed(EnumSpeed) { return Ret(-1); }

// ---- SATAChannel -----------------------------------------------------------------------------------------

SATAChannel::SATAChannel() { traceConstruct("SATAChannel"); }

SATAChannel::SATAChannel(Adapter* c, int id, EnumSpeed speed, int portCount)
    : Channel(c, id), transferSpeed(speed), ports(portCount) {
    traceConstruct("SATAChannel");
}

SATAChannel::~SATAChannel() { traceDestruct("SATAChannel"); }

// Two channels that agree on controller, id and speed still differ if their port counts do.
bool SATAChannel::operator==(const SATAChannel& other) const {
    return Channel::operator==(other) && transferSpeed == other.transferSpeed && ports == other.ports;
}

bool SATAChannel::isInstanceOf(const char* name) const {
    return named(name, "SATAChannel") || Channel::isInstanceOf(name);
}

void SATAChannel::writeTo(Writer* w) const {
    Channel::writeTo(w);
    w->writeAttribute("type", "sata");
    // The speed is written as its enum number; a default-constructed channel gives 2147483647.
    w->writeAttribute("transferSpeed", int(transferSpeed));
    w->writeAttribute("ports", ports);
}

EnumChannelType SATAChannel::getChannelType() const { return EnumChannelType(1); }

Ret SATAChannel::setTransferSpeed(EnumSpeed) { return Ret(-1); }

// ---- SASChannel ------------------------------------------------------------------------------------------

SASChannel::SASChannel() { traceConstruct("SASChannel"); }

SASChannel::SASChannel(Adapter* c, int id, EnumSpeed speed) : Channel(c, id), transferSpeed(speed) {
    traceConstruct("SASChannel");
}

SASChannel::~SASChannel() { traceDestruct("SASChannel"); }

bool SASChannel::operator==(const SASChannel& other) const {
    return Channel::operator==(other) && transferSpeed == other.transferSpeed;
}

bool SASChannel::isInstanceOf(const char* name) const { return named(name, "SASChannel") || Channel::isInstanceOf(name); }

// Writes no attribute beyond the speed, as SASChannel has no further field of its own.
void SASChannel::writeTo(Writer* w) const {
    Channel::writeTo(w);
    w->writeAttribute("type", "sas");
    w->writeAttribute("transferSpeed", int(transferSpeed));
}

EnumChannelType SASChannel::getChannelType() const { return EnumChannelType(4); }

Ret SASChannel::setTransferSpeed(EnumSpeed) { return Ret(-1); }
