// A request from the network as pyx-snmp answers it: SnmpExtensionQuery with names of any length and any
// sub-identifiers (GET, GETNEXT, SET and other request types) over the rows of a small configuration.
//
// Input: one byte choosing the request type (0 GET, 1 GETNEXT, 2 SET, any other value taken as the type
// itself), then bindings: a length byte n followed by n 32-bit little-endian sub-identifiers, until the
// input ends (a name cut short keeps the sub-identifiers present).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "snmp/AgentCache.h"
#include "snmp/Extension.h"

using namespace stor::snmp;

namespace {

const char kAnswer[] =
    "HTTP/1.1 200 OK\r\n\r\n<?xml version='1.0' ?><env:Envelope xmlns:env=\"http://www.w3.org/2002/12/soap-envelope\">"
    "<env:Body><m:r xmlns:m=\"urn:m\"><config><adapter><typeName>T</typeName><type>1024</type>"
    "<physicalDrives><channel><channelID>0</channelID><type>0</type>"
    "<hardDrive><deviceID>0</deviceID><type>0</type></hardDrive><hardDrive><deviceID>1</deviceID><type>0</type></hardDrive>"
    "<enclosure><fan><status>0</status></fan><deviceSlotID><index>0</index><slotID>2</slotID></deviceSlotID></enclosure>"
    "</channel></physicalDrives><logicalDrives><logicalDrive><name>L</name><chunk><numSectors>5</numSectors>"
    "</chunk></logicalDrive></logicalDrives></adapter></config></m:r></env:Body></env:Envelope>";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    AgentCache cache;
    readAgentAnswer(kAnswer, cache);
    finishAgentCache(cache);
    HANDLE trapEvent = nullptr;
    AsnObjectIdentifier view{};
    extensionInitWithCache(std::move(cache), 0, &trapEvent, &view);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const BYTE kTypes[] = {SNMP_PDU_GET, SNMP_PDU_GETNEXT, SNMP_PDU_SET};
    const BYTE type = data[0] < 3 ? kTypes[data[0]] : data[0];
    std::vector<std::vector<UINT>> names;
    for (size_t at = 1; at < size && names.size() < 64;) {
        size_t count = data[at++];
        std::vector<UINT> name;
        for (; count > 0 && at + 4 <= size; --count, at += 4) {
            name.push_back(static_cast<UINT>(data[at]) | static_cast<UINT>(data[at + 1]) << 8 |
                           static_cast<UINT>(data[at + 2]) << 16 | static_cast<UINT>(data[at + 3]) << 24);
        }
        names.push_back(std::move(name));
        if (count > 0) break;
    }
    SnmpVarBindList list{};
    list.len = static_cast<UINT>(names.size());
    list.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(static_cast<UINT>(sizeof(SnmpVarBind) * (names.size() + 1))));
    for (size_t i = 0; i < names.size(); ++i) {
        AsnObjectIdentifier from{static_cast<UINT>(names[i].size()), names[i].data()};
        AsnObjectIdentifier name{};
        SnmpUtilOidCpy(&name, &from);
        std::memcpy(&list.list[i].name, &name, sizeof name);
    }
    AsnInteger32 status = 0;
    AsnInteger32 index = 0;
    extensionQuery(type, &list, &status, &index);
    SnmpUtilVarBindListFree(&list);
    return 0;
}
