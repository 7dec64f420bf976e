// The management agent's SOAP answer as pyx-snmp reads it: parsed into an element tree and walked into the
// agent cache, then the lookups, the MIB rows and the traps built from it.
#include <cstdint>
#include <string>

#include "snmp/AgentCache.h"
#include "snmp/Mib.h"
#include "snmp/Traps.h"

using namespace stor::snmp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string answer(reinterpret_cast<const char*>(data), size);
    AgentCache cache;
    readAgentAnswer(answer, cache);
    readAgentAnswer(answer, cache);  // the events answer lands in the same cache after the configuration
    finishAgentCache(cache);
    for (const ChunkNode& chunk : cache.chunkList.nodes()) deviceOfChunk(cache, chunk);
    for (int32_t n = 1; n <= 3; ++n) {
        nthHardDrive(cache, n);
        nthAdapterOfGroup(cache, AdapterGroup::Types1To17, n);
        largestChannelIdOfAdapter(cache, n);
        fanByIndex(cache, n);
        slotByIndex(cache, n);
    }
    MibRows rows;
    rebuildMibRows(rows, cache, 0, 0);
    int32_t lastSeen = 0;
    generateTraps(cache, lastSeen, [](const EventTrap&) {});
    freeAgentCacheLists(cache);
    return 0;
}
