// The reader of Kyx XML requests: the pull reader with the two request readers on top, one for the
// "exec" element that names the method and its target node, one that fills a LogicalDriveSpec from
// "param" and "ChunkSpec" elements. Method objects read their own single parameters from the same reader.
// Like the pull reader it works in place, and the same NUL-after-length contract holds.
#pragma once

#include <cstddef>

#include "kyx/core/SimpleXmlReader.h"

class Addr;
class LogicalDriveSpec;

class ApiParameterReader : public SimpleXmlReader {
public:
    ApiParameterReader(char* text, size_t length);
    ~ApiParameterReader() override;

    // Reads the exec element at the start of the text: its "method" attribute (the last one wins) and,
    // when addr is given, the target ids adapterID, channelID, deviceID, chunkID, arrayID and
    // logicalDriveID (addr is cleared first; ids not named stay unset). The first token of another
    // element ends the reading, so a leading declaration or comment ends it at once.
    // Returns the method name (pointing into the text), or null when there is none.
    const char* readExec(Addr* addr);

    // Reads every token: "param" attributes set the spec's raidLevel, stripeSize, readCache, writeCache,
    // initMethod, taskPriority and logicalName; "ChunkSpec" attributes set a working chunk (logicalDriveID,
    // channelID, deviceID, startBlock, numBlocks, groupNum), and its chunkType sets the type and appends a
    // copy of the chunk. The working chunk is reused, so a chunk inherits what it does not name from the
    // one before it, and chunkType must come last in its element. Fields not named keep their values.
    void readLogicalDriveSpec(LogicalDriveSpec& spec);
};
