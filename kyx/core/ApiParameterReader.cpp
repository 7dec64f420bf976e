/*
 * Turns the attribute tokens of a request into a method name with its target address, or into a
 * logical drive specification. Both readers pull tokens with next() from the same forward-moving
 * position, so the exec element has to be read before the parameters that follow it. Names that
 * are not recognised are skipped without an error.
 */
#include "kyx/core/ApiParameterReader.h"

#include <cstring>

#include "storlib/Addr.h"
#include "storlib/Debug.h"
#include "storlib/LogicalDriveSpec.h"

namespace {

// Accepts a null text as no match, so tokens without an element name need no separate test. The
// comparison is case-sensitive.
bool is(const char* text, const char* expected) { return text != nullptr && std::strcmp(text, expected) == 0; }

}  // namespace

ApiParameterReader::ApiParameterReader(char* text, size_t length) : SimpleXmlReader(text, length) {
    traceConstruct("ApiParameterReader");
}

ApiParameterReader::~ApiParameterReader() { traceDestruct("ApiParameterReader"); }

const char* ApiParameterReader::readExec(Addr* addr) {
    if (addr != nullptr) addr->clear();
    const char* method = nullptr;
    while (next()) {
        // The token that fails this test has already been taken by next(), so later reading
        // continues after it.
        if (!is(getElementName(), "exec")) break;
        const char* name = getAttributeName();
        if (name == nullptr) continue;
        if (is(name, "method")) {
            // Keeps a pointer into the request text, not a copy, so that buffer must outlive the
            // returned name.
            method = getAttributeValue();
            continue;
        }
        // Placed after the method test so that the method name is still found when the caller
        // wants no address.
        if (addr == nullptr) continue;
        if (is(name, "adapterID"))
            addr->setAdapterID(toUnsigned());
        else if (is(name, "channelID"))
            addr->setChannelID(toUnsigned());
        else if (is(name, "deviceID"))
            addr->setDeviceID(toUnsigned());
        else if (is(name, "chunkID"))
            addr->setChunkID(toUnsigned());
        else if (is(name, "arrayID"))
            addr->setArrayID(toUnsigned());
        else if (is(name, "logicalDriveID"))
            addr->setLogicalDriveID(toUnsigned());
    }
    return method;
}

void ApiParameterReader::readLogicalDriveSpec(LogicalDriveSpec& spec) {
    // Declared outside the loop so that its values carry over. If the first chunk names channelID
    // 1 and deviceID 2 and the second only deviceID 3, the second is appended with channel 1 and
    // device 3.
    ChunkSpec chunk;
    while (next()) {
        const char* name = getAttributeName();
        if (name == nullptr) continue;
        if (is(getElementName(), "param")) {
            if (is(name, "raidLevel"))
                spec.raidLevel = static_cast<EnumRaidLevel>(toSigned());
            else if (is(name, "stripeSize"))
                spec.stripeSize = static_cast<EnumStripeSize>(toSigned());
            else if (is(name, "readCache"))
                spec.readCache = toSigned();
            else if (is(name, "writeCache"))
                spec.writeCache = toSigned();
            else if (is(name, "initMethod"))
                spec.initMethod = toSigned();
            else if (is(name, "taskPriority"))
                spec.taskPriority = toSigned();
            else if (is(name, "logicalName"))
                spec.setName(getAttributeValue());
        } else if (is(getElementName(), "ChunkSpec")) {
            if (is(name, "logicalDriveID"))
                chunk.setLogicalID(toUnsigned());
            else if (is(name, "channelID"))
                chunk.setChannelID(toUnsigned());
            else if (is(name, "deviceID"))
                chunk.setDeviceID(toUnsigned());
            else if (is(name, "startBlock"))
                chunk.setStartBlock(toUnsigned());
            else if (is(name, "numBlocks"))
                chunk.setNumBlocks(toUnsigned());
            else if (is(name, "groupNum"))
                chunk.setGroupNum(toUnsigned());
            else if (is(name, "chunkType")) {
                chunk.setChunkType(static_cast<EnumChunkType>(toSigned()));
                // Appending happens at this attribute, not at the end of the element. A numBlocks
                // written after chunkType therefore misses its own chunk and shows up in the next
                // one.
                spec.addChunk(chunk);
            }
        }
    }
}
