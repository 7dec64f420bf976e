/*
 * Lights enclosure slots to point out a disk, through SES-2 control pages or SAF-TE slot commands,
 * and rewrites SAF-TE slot status from the state of the disks. The SAF-TE half shares two
 * process-wide maps, one with the start time of a disk's identification and one with the last slot
 * hash of an enclosure. A refresh walks the enclosures, resolves slot IDs to disks and asks
 * whether a disk is idle; that question can itself end an expired identification, which starts a
 * nested refresh. A timer entry must therefore be gone before the refresh that depends on it.
 */
#include "tarn/TarnSlotIdentify.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <vector>

#include "platform/seam.h"
#include "storlib/Adapter.h"
#include "storlib/Channel.h"
#include "storlib/Enclosure.h"
#include "storlib/FilterCollection.h"
#include "storlib/LDPath.h"
#include "storlib/SESEnclosure.h"
#include "tarn/QrnEnclosure.h"
#include "tarn/TarnAdapter.h"
#include "tarn/TarnEnclosures.h"
#include "tarn/TarnHardDrive.h"

namespace tarnslots {

namespace {

// Stands for "no index" or "no ID" wherever a slot position or device ID is compared below.
constexpr uint32_t kUnset = 0x7FFFFFFF;
constexpr int kSafteDataSize = 2048;
constexpr int kKeyPathSize = 128;
constexpr uint8_t kWriteDeviceSlotStatus = 0x10;
constexpr uint8_t kSelect = 0x80;  // byte 0 of an SES control element: act on this element
constexpr uint8_t kSesIdentify = 0x02;

// Identify key -> start time (low 32 bits of the C time); enclosure key -> last slot hash.
std::map<std::string, uint32_t>& startTable() {
    // Built on first use, so no other static initializer can reach it too early; callers change
    // this one copy through the reference.
    static std::map<std::string, uint32_t> table;
    return table;
}

std::map<std::string, uint32_t>& hashTable() {
    static std::map<std::string, uint32_t> table;
    return table;
}

uint32_t now() { return static_cast<uint32_t>(stor::seam::time()); }

// The controller id keeps equal paths on two controllers apart: the key starts with "Adapter1,"
// for controller 1 and with "Adapter-1," when the object has no controller.
std::string keyOf(int controllerID, LDPath path) {
    char text[kKeyPathSize];
    formatLDPath(path, text, sizeof text);
    char head[32];
    snprintf(head, sizeof head, "Adapter%d,", controllerID);
    return std::string(head) + text;
}

TarnAdapter* tarnControllerOf(const TarnHardDrive& drive) {
    Adapter* controller = drive.getAdapter();
    // The type test has to come first, because the static_cast below checks nothing.
    if (controller == nullptr || !controller->isInstanceOf("TarnAdapter")) return nullptr;
    return static_cast<TarnAdapter*>(controller);
}

// The three status bytes of a slot whose disk is idle.
void fillSlotStatus(const TarnHardDrive& d, uint8_t* status) {
    const int s = d.getState();
    const bool p = d.getPfaError();
    uint8_t b = 0;
    // A ready disk without a PFA error gives 0x01 | 0x80 = 0x81 and a rebuilding one 0x05; a ready
    // disk with the error gives 0xC0, and a defunct one without it 0x02.
    if (!p && s != PD_STATE_DEFUNCT) b |= 0x01;
    if (s == PD_STATE_DEFUNCT) b |= 0x02;
    if (s == PD_STATE_REBUILDING) b |= 0x04;
    if (p) b |= 0x40;
    if (s == PD_STATE_READY) b |= 0x80;
    status[0] = b;
    status[1] = s == PD_STATE_HOT_SPARE ? 0x01 : 0x00;
    status[2] = 0;
}

// Fills slot j's three bytes for the disk in it (null when the slot holds no Tarn disk).
using SlotFiller = std::function<void(TarnHardDrive* disk, uint8_t* status)>;

// Sends a device slot status block to every SAF-TE enclosure of the controller whose data is valid and
// kept, filled slot by slot.
Ret writeSlotStatus(TarnAdapter& controller, const SlotFiller& fill) {
    const int controllerID = controller.getAdapterID();
    FilterCollection enclosures(&controller);
    enclosures.apply("TarnEnclosure", false);
    try {
        for (int e = 0; e < enclosures.size(); ++e) {
            auto* enclosure = static_cast<TarnEnclosure*>(enclosures.elementAt(e));
            const SafteConfig* config = enclosure->getSafteConfig();
            const SafteStatus* status = enclosure->getSafteStatus();
            if (!enclosure->isSafteDataValid() || config == nullptr || status == nullptr) continue;
            Channel* channel = enclosure->getChannel();
            const int n = config->getSlotCount();
            // One command byte, then three bytes a slot: 4 slots make 13 bytes, with slot 2 in
            // bytes 7 to 9. The block starts zeroed, so a slot the filler leaves alone is sent as
            // zeros.
            std::vector<uint8_t> block(static_cast<size_t>(3 * n + 1), 0);
            block[0] = kWriteDeviceSlotStatus;
            for (int j = 0; j < n; ++j) {
                TarnHardDrive* disk = nullptr;
                const uint32_t id = status->getSlotID(j);
                if (channel != nullptr && id != kUnset) {
                    RaidObject* node = channel->getObject(static_cast<uint32_t>(controllerID), kUnset, kUnset,
                                                          static_cast<uint32_t>(channel->getChannelID()), id);
                    if (node != nullptr && node->isInstanceOf("TarnHardDrive")) {
                        disk = static_cast<TarnHardDrive*>(node);
                    }
                }
                // The filler may end an expired identification and so re-enter this function. The
                // block is local to the call, so the nested write cannot disturb it, and this
                // block goes out after the nested one.
                fill(disk, &block[static_cast<size_t>(1 + 3 * j)]);
            }
            QrnSafteCommand command(controllerID, enclosure->getLDPath(), 3 * n + 1, false);
            command.writeSlotStatus(block.data(), 3 * n + 1);
        }
    } catch (const std::bad_alloc&) {
        // Enclosures reached before memory ran out have already been sent their block.
        return Ret(Ret::kNoMemory);
    }
    return Ret(Ret::kSuccess);
}

}  // namespace

std::string identifyKey(const TarnHardDrive& drive) {
    const Adapter* controller = drive.getAdapter();
    return keyOf(controller != nullptr ? controller->getAdapterID() : -1, drive.getDevicePath());
}

std::string enclosureKey(const TarnEnclosure& enclosure) {
    const Adapter* controller = enclosure.getAdapter();
    return keyOf(controller != nullptr ? controller->getAdapterID() : -1, enclosure.getLDPath());
}

Ret identifySes2Slot(TarnHardDrive& drive, bool on) {
    Adapter* controller = drive.getAdapter();
    if (controller == nullptr) return Ret(Ret::kNoSuchObject);
    FilterCollection enclosures(controller);
    enclosures.apply("TarnSES2EnclosureDevice", false);
    for (int e = 0; e < enclosures.size(); ++e) {
        auto* enclosure = static_cast<TarnSES2EnclosureDevice*>(enclosures.elementAt(e));
        if (!enclosure->isSESDataValid()) continue;
        const uint32_t device = enclosure->getDeviceIndexForDrive(drive);
        const uint32_t array = enclosure->getArrayDeviceIndexForDrive(drive);
        // One known index is enough; the missing one stays kUnset and in practice matches no
        // counter in the callback.
        if (device == kUnset && array == kUnset) continue;
        // Positions count across all type headers of the page, device and array device slots apart.
        uint32_t devices = 0;
        uint32_t arrays = 0;
        // The counters live outside the callback and grow only on elements of their own type, so
        // device index 9 is the tenth device slot met, even if it sits under a second type header.
        const Ret sent = enclosure->sendControlPage([&](uint8_t type, int, uint8_t* element) {
            bool chosen = false;
            if (type == SES_ELEMENT_DEVICE) chosen = devices++ == device;
            if (type == SES_ELEMENT_ARRAY_DEVICE) chosen = arrays++ == array;
            if (!chosen) return;
            // An element the select bit does not mark is ignored by the enclosure.
            element[0] |= kSelect;
            element[2] = on ? kSesIdentify : 0x00;
        });
        // The first enclosure that knows the drive decides the answer; later ones are not tried
        // even if the page fails.
        return Ret(sent.getReturn() == Ret::kSuccess ? Ret::kSuccess : Ret::kNoLibrary);
    }
    return Ret(Ret::kNoSuchObject);
}

Ret identifySafteSlot(TarnHardDrive& drive, bool on) {
    TarnAdapter* controller = tarnControllerOf(drive);
    if (controller == nullptr || drive.getChannel() == nullptr) return Ret(Ret::kNoSuchObject);
    FilterCollection enclosures(drive.getChannel());
    enclosures.apply("TarnEnclosure", false);
    if (enclosures.size() == 0) return Ret(Ret::kNoSuchObject);

    // Writes to the enclosures of the whole controller, while the loop below addresses only those
    // on the drive's channel.
    if (on) markSafteSlot(*controller, drive);
    bool done = false;
    for (int e = 0; e < enclosures.size(); ++e) {
        auto* enclosure = static_cast<TarnEnclosure*>(enclosures.elementAt(e));
        QrnSafteCommand command(controller->getAdapterID(), enclosure->getLDPath(), kSafteDataSize, true);
        if (command.identify(on, drive.getDeviceID()).getReturn() == Ret::kSuccess) done = true;
    }
    if (done) {
        if (on) {
            // Switching on again while the timer runs overwrites the start, so the full time
            // begins anew.
            startTable()[identifyKey(drive)] = now();
        } else {
            // Must precede the refresh below: while the entry exists and has not expired,
            // safteIdentifyIdle answers false and the drive's slot is not filled from its state.
            startTable().erase(identifyKey(drive));
        }
    }
    if (!on) refreshSafteSlots(*controller, &drive);
    return Ret(done ? Ret::kSuccess : Ret::kNoLibrary);
}

void markSafteSlot(TarnAdapter& controller, TarnHardDrive& drive) {
    // Compares addresses, so the drive must be the very object that the channel lookup finds in
    // the tree.
    writeSlotStatus(controller, [&drive](TarnHardDrive* disk, uint8_t* status) {
        if (disk == &drive) status[0] = 0x01;
    });
}

Ret refreshSafteSlots(TarnAdapter& controller, TarnHardDrive* drive) {
    return writeSlotStatus(controller, [drive](TarnHardDrive* disk, uint8_t* status) {
        if (disk == nullptr) return;
        // Asked of every disk met, so an expired identification ends here whichever drive was given.
        const bool idle = safteIdentifyIdle(*disk);
        if (idle && (drive == nullptr || disk == drive)) fillSlotStatus(*disk, status);
    });
}

bool safteIdentifyIdle(TarnHardDrive& drive) {
    auto& table = startTable();
    auto it = table.find(identifyKey(drive));
    if (it == table.end()) return true;
    // Unsigned subtraction survives a wrap of the 32-bit time: start 0xFFFFFFF0 and now 0x10 give
    // 32 seconds. At exactly 900 the identification still runs; at 901 it ends.
    if (static_cast<uint32_t>(now() - it->second) <= kIdentifySeconds) return false;
    // Erased before the call below, whose refresh asks this function about the same drive again;
    // with the entry still present the two would call each other without end.
    table.erase(it);
    identifySafteSlot(drive, false);
    return true;
}

bool safteSlotsChanged(TarnAdapter& controller) {
    bool changed = false;
    FilterCollection enclosures(&controller);
    enclosures.apply("TarnEnclosure", false);
    for (int e = 0; e < enclosures.size(); ++e) {
        auto* enclosure = static_cast<TarnEnclosure*>(enclosures.elementAt(e));
        QrnSafteCommand command(controller.getAdapterID(), enclosure->getLDPath(), kSafteDataSize, true);
        // A failed reading keeps the old hash, so a change in the meantime is still noticed at the
        // next good reading.
        if (!command.isOK() || command.readSlotStatus().getReturn() != Ret::kSuccess) continue;
        const uint32_t h = command.getSlotHash();
        auto [it, added] = hashTable().try_emplace(enclosureKey(*enclosure), h);
        // The loop goes on after a change, so that the other enclosures' hashes are brought up to
        // date in the same pass.
        if (!added && it->second != h) changed = true;
        it->second = h;
    }
    return changed;
}

// Looks only for the entry, not at its age: an expired identification still counts until
// safteIdentifyIdle meets it.
bool isSafteIdentifyRunning(const TarnHardDrive& drive) { return startTable().count(identifyKey(drive)) != 0; }

// Sends nothing to the enclosures. Afterwards a refresh takes formerly identified disks as idle,
// and the next hash reading of an enclosure counts as its first.
void clearTables() {
    startTable().clear();
    hashTable().clear();
}

}  // namespace tarnslots
