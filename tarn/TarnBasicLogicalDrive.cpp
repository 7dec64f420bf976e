/*
 * Builds a logical-drive node from values its creator has already read, writes it out as
 * attributes and stores its two texts. Both texts live in zero-filled buffers one byte longer than
 * their width, so they are always terminated. Nothing here sends a controller command.
 */
#include "tarn/TarnBasicLogicalDrive.h"

#include <cstring>

#include "storlib/Debug.h"
#include "storlib/Writer.h"

TarnBasicLogicalDrive::TarnBasicLogicalDrive(Adapter* controller, int id, EnumLogicalDeviceState state,
                                             EnumRaidLevel raidLevel, uint32_t dataSpace, uint32_t paritySpace,
                                             bool blockedAccess, EnumLogicalDriveCacheMode writeCacheMode,
                                             bool lastDriveInArray, uint8_t /*flag*/, LDPath path,
                                             bool OSPartition, uint32_t unique, EnumLogicalDeviceSubState sub,
                                             uint16_t targetID, uint16_t pathID)
    : BasicLogicalDrive(controller, nullptr, id, state, raidLevel, dataSpace, paritySpace, blockedAccess,
                        writeCacheMode, lastDriveInArray, OSPartition),
      ldPath(path),
      flag(0),
      uniqueID(unique),
      subState(sub),
      osTargetID(targetID),
      osPathID(pathID) {
    traceConstruct("TarnBasicLogicalDrive");
}

TarnBasicLogicalDrive::~TarnBasicLogicalDrive() { traceDestruct("TarnBasicLogicalDrive"); }

bool TarnBasicLogicalDrive::isInstanceOf(const char* text) const {
    // strcmp must not be given a null pointer, so null goes straight to the base.
    return (text != nullptr && std::strcmp(text, "TarnBasicLogicalDrive") == 0) ||
           BasicLogicalDrive::isInstanceOf(text);
}

void TarnBasicLogicalDrive::writeTo(Writer* w) const {
    BasicLogicalDrive::writeTo(w);
    w->writeAttribute("subState", int(subState));
    // Written as a signed number: ids from 0x80000000 up appear negative, 0xFFFFFFFF as -1.
    w->writeAttribute("uniqueID", int(int32_t(uniqueID)));
    w->writeAttribute("hasMissingMembers", hasMissingMembers);
    char pathText[48];
    formatLDPath(ldPath, pathText, sizeof pathText);
    w->writeAttribute("LDPath", static_cast<const char*>(pathText));
    w->writeAttribute("name", static_cast<const char*>(name));
    w->writeAttribute("descriptor", static_cast<const char*>(descriptor));
}

void TarnBasicLogicalDrive::storeName(const char* text) {
    // Clearing all 17 bytes removes the rest of a longer earlier name and leaves the terminator
    // after 16 characters. The text must not point into name itself, which is emptied before it is
    // read.
    std::memset(name, 0, sizeof name);
    if (text == nullptr) return;
    // The metadata field is 16 bytes and not necessarily terminated: never read past it.
    for (size_t i = 0; i < kNameWidth && text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A tab between two letters becomes a blank; bytes from 128 up are kept.
        name[i] = (c >= 1 && c <= 31) ? ' ' : text[i];
    }
}

// Works like storeName but keeps control characters as they are.
void TarnBasicLogicalDrive::setDescriptor(const char* text) {
    std::memset(descriptor, 0, sizeof descriptor);
    if (text == nullptr) return;
    for (size_t i = 0; i < kDescriptorWidth && text[i] != '\0'; ++i) descriptor[i] = text[i];
}
