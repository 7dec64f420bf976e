// Finding the Tarn controllers through the operating system.
//
// Every SCSI port the storage stack lists in the registry ("HARDWARE\DEVICEMAP\SCSI\SCSI PORT <n>", ports 0
// to 15) names its miniport driver in the value "Driver"; a port whose driver is a Tarn driver
// (isTarnDriverName) is a Tarn controller. Discovery numbers these controllers from 0 in port order,
// records the port of each adapter number in the adapter-port map the transport reads, and has the tree
// builder build one TarnAdapter per controller. The map has four entries, so at most four controllers are
// built; the count still reports every matching port.
//
// getOSDiskNumber maps a Tarn logical drive to the number of the Windows disk that shows it, through
// SetupAPI (loaded for the duration of the lookup) and two storage IOCTLs.
#pragma once

#include <cstdint>
#include <string>

#include "tarn/TarnDriverNames.h"

class Ret;
class System;

// Adapter numbers that have an entry in the adapter-port map.
constexpr int kMaxTarnControllers = 4;
// SCSI ports the registry scan looks at.
constexpr int kTarnScsiPortCount = 16;

// The number of SCSI ports 0-15 whose "Driver" value is a REG_SZ naming a Tarn driver; read afresh on every
// call.
int countTarnControllers();
// Whether SCSI port `port` is a Tarn controller by its registry entry.
bool isTarnScsiPort(int port);

// Clears the adapter-port map, then for each matching port in ascending order (the first four) records
// the port, builds the controller and adds it to `root` when the builder answered one. A controller that
// cannot be built still uses up its adapter number. Answers the number of controllers added; `failure`,
// when given, receives the answer of the first request whose failure left part of a controller, or a
// whole controller, out of the tree (0 when every controller was read whole).
int discoverTarnControllers(System* root, Ret* failure = nullptr);

// The decimal number of the Windows disk whose SCSI address has the given port number, path id and target
// id; "-1" when no disk matches or the lookup cannot run. A disk that cannot be opened or does not answer
// one of the IOCTLs is passed by and the search goes on with the next.
std::string getOSDiskNumber(uint8_t scsiPort, uint8_t osPathID, uint8_t osTargetID);

// While one lives on a thread, getOSDiskNumber on that thread answers from a single walk over the disks,
// made at its first call, instead of walking them for every logical drive; a tree build holds one, so
// its lookups cost one enumeration however many logical drives there are. Nested scopes share the
// outermost one's walk. Disks that come or go while it lives are not seen.
class OSDiskNumberScope {
public:
    OSDiskNumberScope();
    ~OSDiskNumberScope();
    OSDiskNumberScope(const OSDiskNumberScope&) = delete;
    OSDiskNumberScope& operator=(const OSDiskNumberScope&) = delete;

    struct Map;

private:
    Map* map_ = nullptr;  // null in a nested scope
};
