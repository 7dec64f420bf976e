/*
 * Implements the buses of a controller as nodes of the Kyx tree. Constructing a channel hooks it
 * under its controller, and destroying it deletes the children below it. Attributes are written
 * base class first, each level adding its own, and type tests climb the same class chain. Four bus
 * kinds differ from the base class in name alone and come from one macro; the SCSI kind also
 * carries an initiator id.
 */
#include "kyx/core/ChannelC.h"

#include "kyx/core/AdapterC.h"
#include "kyx/core/AttributeWriter.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"

ChannelC::ChannelC(AdapterC* controller, uint32_t channelId, int32_t channelSpeed, bool paused, bool clustered)
    : controller(controller), channelId(channelId), channelSpeed(channelSpeed), paused(paused), clustered(clustered) {
    traceConstruct("ChannelC");
    // This runs before any derived constructor body, so insertChannel sees a plain ChannelC:
    // typeName answers "Channel", and the initiatorId of a ScsiChannelC is not set yet. With a
    // null controller the channel joins no list.
    if (controller != nullptr) controller->insertChannel(this);
}

ChannelC::~ChannelC() {
    traceDestruct("ChannelC");
    deleteAllChildren();
}

bool ChannelC::isInstanceOf(const char* name) const {
    return sameName(name, "Channel") || StorObjectC::isInstanceOf(name);
}

const char* ChannelC::typeName() const { return "Channel"; }

void ChannelC::writeAttributes(AttributeWriter& writer) const {
    StorObjectC::writeAttributes(writer);
    // Without a controller the attribute is still written, with Addr::kUnset as its number.
    writer.writeUnsigned64("adapterID", controller != nullptr ? controller->getControllerId() : Addr::kUnset);
    writer.writeUnsigned64("channelID", channelId);
    writer.writeSigned64("channelSpeed", channelSpeed);
    writer.writeBool("isPaused", paused);
    writer.writeBool("isClustered", clustered);
}

// Fills in this level's id and returns the next node up; with no controller that is null.
StorObjectC* ChannelC::addToAddr(Addr& addr) const {
    addr.setChannelID(channelId);
    return controller;
}

// Class also becomes the trace text through #Class, while Name is what typeName returns and
// isInstanceOf tries first. A SasChannelC asked for "Channel" fails on "SasChannel" and then
// matches in ChannelC::isInstanceOf.
#define STOR_CHANNEL_CLASS(Class, Name)                                                                     \
    Class::Class(AdapterC* controller, uint32_t channelId, int32_t channelSpeed, bool paused, bool clustered) \
        : ChannelC(controller, channelId, channelSpeed, paused, clustered) {                                \
        traceConstruct(#Class);                                                                             \
    }                                                                                                       \
    Class::~Class() { traceDestruct(#Class); }                                                              \
    bool Class::isInstanceOf(const char* name) const {                                                      \
        return sameName(name, Name) || ChannelC::isInstanceOf(name);                                        \
    }                                                                                                       \
    const char* Class::typeName() const { return Name; }

STOR_CHANNEL_CLASS(AtaChannelC, "AtaChannel")
STOR_CHANNEL_CLASS(FibreChannelC, "FibreChannel")
STOR_CHANNEL_CLASS(SasChannelC, "SasChannel")
STOR_CHANNEL_CLASS(SataChannelC, "SataChannel")

#undef STOR_CHANNEL_CLASS

ScsiChannelC::ScsiChannelC(AdapterC* controller, uint32_t channelId, int32_t channelSpeed, uint32_t initiatorId,
                           bool paused, bool clustered)
    : ChannelC(controller, channelId, channelSpeed, paused, clustered), initiatorId(initiatorId) {
    traceConstruct("ScsiChannelC");
}

ScsiChannelC::~ScsiChannelC() { traceDestruct("ScsiChannelC"); }

bool ScsiChannelC::isInstanceOf(const char* name) const {
    return sameName(name, "ScsiChannel") || ChannelC::isInstanceOf(name);
}

const char* ScsiChannelC::typeName() const { return "ScsiChannel"; }

void ScsiChannelC::writeAttributes(AttributeWriter& writer) const {
    ChannelC::writeAttributes(writer);
    writer.writeUnsigned64("initiatorID", initiatorId);
}
