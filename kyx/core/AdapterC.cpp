/*
 * Implements the controller node of the storage tree, together with its battery record and its
 * feature map. The constructor hangs the node under its system, and from then on channels are kept
 * as a block at the front of the child list. Writing the attributes sends the base fields, the
 * controller's own, the battery's and the features through one writer in that order. Deleting the
 * configuration empties the child list in three passes ordered by dependency, and the destructor
 * runs the same passes.
 */
#include "kyx/core/AdapterC.h"

#include "kyx/core/AttributeWriter.h"
#include "kyx/core/ChannelC.h"
#include "kyx/core/ChunkC.h"
#include "kyx/core/LogicalDriveC.h"
#include "kyx/core/SystemC.h"
#include "storlib/Addr.h"
#include "storlib/Debug.h"

// ---- AdapterFeaturesC -----------------------------------------------------------------------------------

AdapterFeaturesC::AdapterFeaturesC() { traceConstruct("AdapterFeaturesC"); }

AdapterFeaturesC::~AdapterFeaturesC() { traceDestruct("AdapterFeaturesC"); }

// Assignment through the index operator both creates a missing entry and overwrites an existing
// one, so setting a name twice keeps only the second value.
void AdapterFeaturesC::setFeature(const char* name, int32_t value) {
    if (name == nullptr) return;
    features[name] = value;
}

int32_t AdapterFeaturesC::getFeature(const char* name) const {
    if (name == nullptr) return 0;
    // A lookup with find leaves the map unchanged; the index operator would insert the missing
    // name and is not available in a const method.
    auto found = features.find(name);
    // A feature stored as 0 and a name never set give the same answer here, but only the stored
    // one appears in the written attributes.
    return found == features.end() ? 0 : found->second;
}

void AdapterFeaturesC::writeAttributes(AttributeWriter& writer) const {
    for (const auto& [name, value] : features) writer.writeSigned64(name.c_str(), value);
}

// ---- BatteryInfo ----------------------------------------------------------------------------------------

void BatteryInfo::writeAttributes(AttributeWriter& writer) const {
    writer.writeSigned64("batStatus", status);
    // A default BatteryInfo has status 1, so it writes batStatus and stops here. With status 2,
    // for example, the other five attributes follow.
    if (status == 1 || status == 3 || status == 4) return;
    writer.writeBool("batTempWarning", temperatureWarning);
    writer.writeBool("batReconditionRequired", reconditionRequired);
    writer.writeUnsigned64("batFullCapacity", fullCapacity);
    writer.writeUnsigned64("batRemainingCapacity", remainingCapacity);
    writer.writeUnsigned64("batCurrentDraw", currentDraw);
}

// ---- AdapterC -------------------------------------------------------------------------------------------

namespace {

// Building a std::string from a null pointer is undefined, so the constructor passes its texts
// through here first.
const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// A logical drive that consumes a data chunk of a member logical drive (a volume of logical drives).
bool consumesMemberLogicalDrive(StorObjectC& node) {
    if (!node.isInstanceOf("LogicalDrive")) return false;
    for (StorObjectC* child : node.getChildList()) {
        if (!child->isInstanceOf("LogicalDriveDataChunk")) continue;
        // The isInstanceOf test above is what permits this unchecked cast. Holding a data chunk is
        // not enough to match: a chunk whose consumer is a different drive leaves the search
        // running.
        if (static_cast<ChunkC*>(child)->getConsumer() == &node) return true;
    }
    return false;
}

bool isLogicalDrive(StorObjectC& node) { return node.isInstanceOf("LogicalDrive"); }

// Accepts whatever is left, which makes the last deletion pass empty the list.
bool anyNode(StorObjectC&) { return true; }

}  // namespace

AdapterC::AdapterC(SystemC* parent, int32_t controllerType, uint32_t controllerId, int32_t controllerStatus,
                   const char* biosVersion, const char* firmwareVersion, const char* driverVersion,
                   int32_t physicalSlot, bool unattended)
    : controllerId(controllerId),
      controllerType(controllerType),
      controllerStatus(controllerStatus),
      biosVersion(textOrEmpty(biosVersion)),
      firmwareVersion(textOrEmpty(firmwareVersion)),
      driverVersion(textOrEmpty(driverVersion)),
      physicalSlot(physicalSlot),
      unattended(unattended) {
    traceConstruct("AdapterC");
    // The member initialisers have already run, so the id and texts are set by the time the parent
    // receives this node. With a null parent the controller stands alone.
    if (parent != nullptr) parent->addChild(this, true);
}

AdapterC::~AdapterC() {
    traceDestruct("AdapterC");
    // Members are destroyed only after this body ends, so the children die while the controller's
    // fields still exist.
    deleteConfiguration();
}

bool AdapterC::isInstanceOf(const char* name) const {
    return sameName(name, "Controller") || StorObjectC::isInstanceOf(name);
}

const char* AdapterC::typeName() const { return "Controller"; }

void AdapterC::writeAttributes(AttributeWriter& writer) const {
    StorObjectC::writeAttributes(writer);
    writer.writeUnsigned64("controllerID", controllerId);
    writer.writeSigned64("controllerType", controllerType);
    writer.writeSigned64("controllerStatus", controllerStatus);
    writer.writeText("vendor", vendor.c_str());
    writer.writeText("model", model.c_str());
    writer.writeText("biosVersion", biosVersion.c_str());
    writer.writeText("firmwareVersion", firmwareVersion.c_str());
    writer.writeText("driverVersion", driverVersion.c_str());
    writer.writeSigned64("physicalSlot", physicalSlot);
    writer.writeBool("unattended", unattended);
    writer.writeSigned64("alarmState", alarmState);
    writer.writeUnsigned64("installedMemory", installedMemory);
    writer.writeUnsigned64("cacheMemory", cacheMemory);
    writer.writeBool("isClustered", clustered);
    // Battery and features go through the same writer, so their values become attributes of the
    // controller itself and their names share one space with those above.
    battery.writeAttributes(writer);
    features.writeAttributes(writer);
}

StorObjectC* AdapterC::addToAddr(Addr& addr) const {
    addr.setAdapterID(controllerId);
    return getParent();
}

void AdapterC::insertChannel(ChannelC* channel) {
    if (channel == nullptr) return;
    const Children& children = getChildList();
    // Finds the first child that is not a channel and inserts at its index. With the children
    // channel, channel, array, the new channel goes in at index 2 and the array moves to 3.
    // Returning at once matters, because the insertion changes the list being walked.
    for (size_t i = 0; i < children.size(); ++i) {
        if (!children[i]->isInstanceOf("Channel")) {
            insertChild(channel, i, true);
            return;
        }
    }
    // Reached when the list is empty or holds nothing but channels, where appending already gives
    // the right place.
    addChild(channel, true);
}

void AdapterC::deleteConfiguration() {
    // One node at a time, looking again after each deletion: a dying node may take others out of this
    // list (a logical drive moved under another one leaves it with its owner), so no list of victims made
    // beforehand can be trusted.
    for (bool (*doomed)(StorObjectC&) : {consumesMemberLogicalDrive, isLogicalDrive, anyNode}) {
        // Repeats one pass until its test matches no child. For a volume V built on drives L1 and
        // L2, the first pass deletes V, the second L1 and L2, and the third the channels and
        // arrays in list order.
        for (;;) {
            StorObjectC* victim = nullptr;
            for (StorObjectC* child : getChildList()) {
                if (doomed(*child)) {
                    victim = child;
                    // Leaving the range loop before deleting is required, because the deletion
                    // changes the list and would invalidate the loop's iterators.
                    break;
                }
            }
            if (victim == nullptr) break;
            // The pass ends only because a deleted child is gone from the list; a victim still
            // listed would be found again.
            deleteChild(victim);
        }
    }
}
