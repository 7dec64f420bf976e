// Identification of a Tarn disk by the indicator of the enclosure slot that holds it, and the slot
// bookkeeping of the controller's enclosure poll.
//
// SES-2 slots are switched on and off and stay as set. SAF-TE identification is timed: its start is kept
// per disk (by controller id and disk path, so it outlives rebuilds of the tree), and the enclosure poll
// rewrites every SAF-TE slot's status from its disk's state, leaves the slots of disks under
// identification alone and ends an identification that has run for more than 900 seconds. The poll also
// keeps a hash of every SAF-TE enclosure's slot status to notice disks coming and going.
//
// The tables are process-wide and have no lock: every caller runs under the library lock.
#pragma once

#include <string>

#include "storlib/Ret.h"

class TarnAdapter;
class TarnEnclosure;
class TarnHardDrive;

namespace tarnslots {

// An identification runs out once it has run for more than this many seconds.
constexpr unsigned kIdentifySeconds = 900;

// "Adapter<controller id>," followed by the disk's device path / the enclosure's path in hex pieces.
std::string identifyKey(const TarnHardDrive& drive);
std::string enclosureKey(const TarnEnclosure& enclosure);

// Lights or darkens the slot of the first SES-2 enclosure of the controller that knows the drive: 0 when
// the enclosure took the control page, -9 when it did not, -2 without a controller or such an enclosure.
Ret identifySes2Slot(TarnHardDrive& drive, bool on);
// Lights or darkens the drive's slot in the SAF-TE enclosures on its channel and starts or ends its timer:
// 0 when some enclosure took the slot operation, -9 when none did, -2 without a controller or an
// enclosure on the channel. Switching off rewrites the drive's slot status whatever the enclosures said.
Ret identifySafteSlot(TarnHardDrive& drive, bool on);
// Rewrites the slot status of every SAF-TE enclosure of the controller whose data is valid: the slots of
// idle disks (all of them, or only the given drive's) from the disk's state, every other slot zero. Ends
// expired identifications met on the way. 0, or -3 when memory ran out.
Ret refreshSafteSlots(TarnAdapter& controller, TarnHardDrive* drive);
// Whether the slot status hash of some SAF-TE enclosure of the controller changed since the last call
// that read it. The first reading of an enclosure is no change.
bool safteSlotsChanged(TarnAdapter& controller);

// Marks the drive's slot (status 0x01) and zeroes every other slot of the controller's valid SAF-TE
// enclosures.
void markSafteSlot(TarnAdapter& controller, TarnHardDrive& drive);
// True when the drive is not under SAF-TE identification; ends (and answers true for) one that has run
// out.
bool safteIdentifyIdle(TarnHardDrive& drive);

// Whether the drive's identification is timed now (for callers and tests that look at the table).
bool isSafteIdentifyRunning(const TarnHardDrive& drive);
// Forgets both tables: a fresh process as far as identification is concerned.
void clearTables();

}  // namespace tarnslots
