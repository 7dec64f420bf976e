/*
 * Thin layers over the library's SCSI, SATA and SAS channel classes. Constructors hand their
 * arguments unchanged to the base and add only a trace. Type queries try the class's own name
 * first and then ask the base, so a channel also answers to its base's names.
 */
#include "tarn/TarnChannels.h"

#include "storlib/Debug.h"
#include "tarn/TarnNames.h"

using tarnnames::named;

TarnSCSIChannel::TarnSCSIChannel(Adapter* controller, int channelID, int initiatorID, EnumSpeed speed)
    : SCSIChannel(controller, channelID, initiatorID, speed) {
    traceConstruct("TarnSCSIChannel");
}
TarnSCSIChannel::~TarnSCSIChannel() { traceDestruct("TarnSCSIChannel"); }
bool TarnSCSIChannel::isInstanceOf(const char* name) const {
    return named(name, "TarnSCSIChannel") || SCSIChannel::isInstanceOf(name);
}
// Ignores the requested speed and doesn't call the base, so the refusal changes nothing in the
// channel.
Ret TarnSCSIChannel::setTransferSpeed(EnumSpeed) { return Ret(-1); }

TarnSATAChannel::TarnSATAChannel(Adapter* controller, int channelID, EnumSpeed speed, int ports)
    : SATAChannel(controller, channelID, speed, ports) {
    traceConstruct("TarnSATAChannel");
}
TarnSATAChannel::~TarnSATAChannel() { traceDestruct("TarnSATAChannel"); }
bool TarnSATAChannel::isInstanceOf(const char* name) const {
    return named(name, "TarnSATAChannel") || SATAChannel::isInstanceOf(name);
}
Ret TarnSATAChannel::setTransferSpeed(EnumSpeed) { return Ret(-1); }

// Derives from SATAChannel directly, not from TarnSATAChannel, so changes to that class don't
// reach this one.
TarnSataOnSASChannel::TarnSataOnSASChannel(Adapter* controller, int channelID, EnumSpeed speed, int ports)
    : SATAChannel(controller, channelID, speed, ports) {
    traceConstruct("TarnSataOnSASChannel");
}
TarnSataOnSASChannel::~TarnSataOnSASChannel() { traceDestruct("TarnSataOnSASChannel"); }
// The configuration backup searches the tree for this class name to choose array records over
// drive records; a rename must be made there too.
bool TarnSataOnSASChannel::isInstanceOf(const char* name) const {
    return named(name, "TarnSataOnSASChannel") || SATAChannel::isInstanceOf(name);
}
Ret TarnSataOnSASChannel::setTransferSpeed(EnumSpeed) { return Ret(-1); }

TarnSASChannel::TarnSASChannel(Adapter* controller, int channelID, EnumSpeed speed)
    : SASChannel(controller, channelID, speed) {
    traceConstruct("TarnSASChannel");
}
TarnSASChannel::~TarnSASChannel() { traceDestruct("TarnSASChannel"); }
bool TarnSASChannel::isInstanceOf(const char* name) const {
    return named(name, "TarnSASChannel") || SASChannel::isInstanceOf(name);
}
Ret TarnSASChannel::setTransferSpeed(EnumSpeed) { return Ret(-1); }
