// snmpapi: the memory, object-identifier, value and binding utilities of the SNMP extension-agent
// interface, and the host's uptime.
//
// Memory blocks carry a small header with their size, so SnmpUtilMemReAlloc can zero-fill what it adds.
// Every utility that copies allocates through SnmpUtilMemAlloc, and every free releases through
// SnmpUtilMemFree, so a block may be freed by the other side of a library boundary.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/linux/internal.h"

namespace {

// Deep-copies and frees the records an SNMP agent and its host exchange. A binding list copy
// descends through bindings to names and values, and each level undoes its finished work when a
// lower one fails. The free functions walk the same path and clear what they release, so a second
// free of the same record finds nothing. The header sits directly before the memory handed out, so
// the two ends of a block's life must both go through this allocator.
struct alignas(16) BlockHeader {
    size_t size;
};

// Steps back one header, 16 bytes, from the pointer a caller holds. Only pointers from
// SnmpUtilMemAlloc or SnmpUtilMemReAlloc have a header there.
BlockHeader* headerOf(void* memory) { return static_cast<BlockHeader*>(memory) - 1; }

// The tick count when the platform library was loaded, which is when its host process started.
const uint64_t startTick = stor::platform::detail::tickMilliseconds();

// Returns false so a caller can set the last error and fail in one statement; as an SNMPAPI
// result, false is SNMPAPI_ERROR.
bool allocationFailed() {
    SetLastError(SNMP_MEM_ALLOC_ERROR);
    return false;
}

// A copy of `count` sub-identifiers (none for 0), or false when memory runs out.
bool copyIds(const UINT* ids, UINT count, UINT*& copy) {
    // Cleared first, so the caller sees a null pointer on each failure and for an empty
    // identifier.
    copy = nullptr;
    if (count == 0) return true;
    if (!ids) return false;
    copy = static_cast<UINT*>(SnmpUtilMemAlloc(count * static_cast<UINT>(sizeof(UINT))));
    if (!copy) return allocationFailed();
    std::memcpy(copy, ids, count * sizeof(UINT));
    return true;
}

// Names the types whose value is held as an AsnOctetString. SnmpUtilAsnAnyCpy and
// SnmpUtilAsnAnyFree both ask here, so a type copied deeply is also released deeply.
bool isOctets(BYTE type) {
    return type == ASN_OCTETSTRING || type == ASN_BITS || type == ASN_SEQUENCE || type == ASN_IPADDRESS ||
           type == ASN_OPAQUE;
}

}  // namespace

// A request for 10 bytes takes 26 from calloc: 16 for the header and 10 for the caller. A request
// for 0 still yields a non-null pointer that must be freed.
LPVOID SNMP_FUNC_TYPE SnmpUtilMemAlloc(UINT nBytes) {
    auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + nBytes));
    if (!header) {
        SetLastError(SNMP_MEM_ALLOC_ERROR);
        return nullptr;
    }
    header->size = nBytes;
    return header + 1;
}

LPVOID SNMP_FUNC_TYPE SnmpUtilMemReAlloc(LPVOID pMem, UINT nBytes) {
    if (!pMem) return SnmpUtilMemAlloc(nBytes);
    // Read before realloc, which may move the block and release the old header.
    size_t old = headerOf(pMem)->size;
    auto* header = static_cast<BlockHeader*>(std::realloc(headerOf(pMem), sizeof(BlockHeader) + nBytes));
    if (!header) {
        SetLastError(SNMP_MEM_ALLOC_ERROR);
        return nullptr;  // the old block stays as it was
    }
    header->size = nBytes;
    // realloc leaves the added bytes undefined. Growing from 8 to 20 bytes clears bytes 8 to 19;
    // shrinking clears nothing but records the smaller size, so a later growth clears from there.
    if (nBytes > old) std::memset(reinterpret_cast<BYTE*>(header + 1) + old, 0, nBytes - old);
    return header + 1;
}

VOID SNMP_FUNC_TYPE SnmpUtilMemFree(LPVOID pMem) {
    if (pMem) std::free(headerOf(pMem));
}

// Whatever the destination held is overwritten without being freed. An empty source gives a null
// pointer and length 0, and counts as success.
SNMPAPI SNMP_FUNC_TYPE SnmpUtilOidCpy(AsnObjectIdentifier* pOidDst, AsnObjectIdentifier* pOidSrc) {
    if (!pOidDst || !pOidSrc) return SNMPAPI_ERROR;
    UINT* ids = nullptr;
    if (!copyIds(pOidSrc->ids, pOidSrc->idLength, ids)) {
        pOidDst->ids = nullptr;
        pOidDst->idLength = 0;
        return SNMPAPI_ERROR;
    }
    pOidDst->ids = ids;
    pOidDst->idLength = ids ? pOidSrc->idLength : 0;
    return SNMPAPI_NOERROR;
}

SNMPAPI SNMP_FUNC_TYPE SnmpUtilOidAppend(AsnObjectIdentifier* pOidDst, AsnObjectIdentifier* pOidSrc) {
    if (!pOidDst || !pOidSrc) return SNMPAPI_ERROR;
    if (pOidSrc->idLength == 0) return SNMPAPI_NOERROR;
    if (!pOidSrc->ids) return SNMPAPI_ERROR;
    // Added in 64 bits so that two large lengths cannot wrap before the check against the 32-bit
    // size SnmpUtilMemReAlloc takes.
    uint64_t total = uint64_t(pOidDst->idLength) + pOidSrc->idLength;
    if (total * sizeof(UINT) > 0xFFFFFFFFu) return allocationFailed();
    // The source may be the destination itself: take its sub-identifiers before the block moves.
    UINT sourceLength = pOidSrc->idLength;
    UINT* source = nullptr;
    if (!copyIds(pOidSrc->ids, sourceLength, source)) return SNMPAPI_ERROR;
    auto* ids = static_cast<UINT*>(SnmpUtilMemReAlloc(pOidDst->ids, static_cast<UINT>(total * sizeof(UINT))));
    // The destination still owns its old, unchanged block here, so only the temporary copy is
    // released.
    if (!ids) {
        SnmpUtilMemFree(source);
        return allocationFailed();
    }
    // The destination's length is still the old one, which makes it the offset of the new tail.
    // Appending 4.1 to 1.3.6 writes at index 3 and gives 1.3.6.4.1 with length 5.
    std::memcpy(ids + pOidDst->idLength, source, sourceLength * sizeof(UINT));
    SnmpUtilMemFree(source);
    pOidDst->ids = ids;
    pOidDst->idLength = static_cast<UINT>(total);
    return SNMPAPI_NOERROR;
}

SNMPAPI SNMP_FUNC_TYPE SnmpUtilOidNCmp(AsnObjectIdentifier* pOid1, AsnObjectIdentifier* pOid2, UINT nSubIds) {
    if (!pOid1 || !pOid2) return 0;
    // Only the first nSubIds sub-identifiers count; of two equal prefixes the shorter is the smaller.
    UINT length1 = std::min(pOid1->idLength, nSubIds);
    UINT length2 = std::min(pOid2->idLength, nSubIds);
    UINT common = std::min(length1, length2);
    for (UINT i = 0; i < common; ++i) {
        if (pOid1->ids[i] != pOid2->ids[i]) return pOid1->ids[i] < pOid2->ids[i] ? -1 : 1;
    }
    return length1 == length2 ? 0 : length1 < length2 ? -1 : 1;
}

SNMPAPI SNMP_FUNC_TYPE SnmpUtilOidCmp(AsnObjectIdentifier* pOid1, AsnObjectIdentifier* pOid2) {
    if (!pOid1 || !pOid2) return 0;
    // With the longer length as the limit, neither identifier is cut short, so a proper prefix
    // sorts before its extension.
    return SnmpUtilOidNCmp(pOid1, pOid2, std::max(pOid1->idLength, pOid2->idLength));
}

VOID SNMP_FUNC_TYPE SnmpUtilOidFree(AsnObjectIdentifier* pOid) {
    if (!pOid) return;
    SnmpUtilMemFree(pOid->ids);
    pOid->ids = nullptr;
    pOid->idLength = 0;
}

SNMPAPI SNMP_FUNC_TYPE SnmpUtilOctetsCpy(AsnOctetString* pOctetsDst, AsnOctetString* pOctetsSrc) {
    if (!pOctetsDst || !pOctetsSrc) return SNMPAPI_ERROR;
    // The destination is emptied before the source is read, so the two must be different records.
    // Each early return below then leaves a valid empty string.
    pOctetsDst->stream = nullptr;
    pOctetsDst->length = 0;
    pOctetsDst->dynamic = FALSE;
    if (pOctetsSrc->length == 0) return SNMPAPI_NOERROR;
    if (!pOctetsSrc->stream) return SNMPAPI_ERROR;
    auto* stream = static_cast<BYTE*>(SnmpUtilMemAlloc(pOctetsSrc->length));
    if (!stream) return allocationFailed();
    std::memcpy(stream, pOctetsSrc->stream, pOctetsSrc->length);
    pOctetsDst->stream = stream;
    pOctetsDst->length = pOctetsSrc->length;
    // Marks the stream as owned, whatever the source's flag said, so SnmpUtilOctetsFree will
    // release the copy.
    pOctetsDst->dynamic = TRUE;
    return SNMPAPI_NOERROR;
}

VOID SNMP_FUNC_TYPE SnmpUtilOctetsFree(AsnOctetString* pOctets) {
    if (!pOctets) return;
    // A stream that is not dynamic belongs to someone else and is only detached from the record.
    if (pOctets->dynamic) SnmpUtilMemFree(pOctets->stream);
    pOctets->stream = nullptr;
    pOctets->length = 0;
    pOctets->dynamic = FALSE;
}

SNMPAPI SNMP_FUNC_TYPE SnmpUtilAsnAnyCpy(AsnAny* pAnyDst, AsnAny* pAnySrc) {
    if (!pAnyDst || !pAnySrc) return SNMPAPI_ERROR;
    BYTE type = pAnySrc->asnType;
    if (type == ASN_OBJECTIDENTIFIER) {
        // Copied into a local first, so a failed allocation leaves the destination's type and
        // value as they were.
        AsnObjectIdentifier copy{};
        if (!SnmpUtilOidCpy(&copy, &pAnySrc->asnValue.object)) return SNMPAPI_ERROR;
        pAnyDst->asnType = type;
        pAnyDst->asnValue.object = copy;
        return SNMPAPI_NOERROR;
    }
    if (isOctets(type)) {
        AsnOctetString copy{};
        if (!SnmpUtilOctetsCpy(&copy, &pAnySrc->asnValue.string)) return SNMPAPI_ERROR;
        pAnyDst->asnType = type;
        pAnyDst->asnValue.string = copy;
        return SNMPAPI_NOERROR;
    }
    std::memcpy(pAnyDst, pAnySrc, sizeof(AsnAny));  // numbers and NULL: nothing owned
    return SNMPAPI_NOERROR;
}

VOID SNMP_FUNC_TYPE SnmpUtilAsnAnyFree(AsnAny* pAny) {
    if (!pAny) return;
    if (pAny->asnType == ASN_OBJECTIDENTIFIER) {
        AsnObjectIdentifier object = pAny->asnValue.object;
        SnmpUtilOidFree(&object);
        pAny->asnValue.object = object;
    } else if (isOctets(pAny->asnType)) {
        AsnOctetString string = pAny->asnValue.string;
        SnmpUtilOctetsFree(&string);
        pAny->asnValue.string = string;
    }
    // With the type set to ASN_NULL, another free of this value touches no pointer.
    pAny->asnType = ASN_NULL;
}

SNMPAPI SNMP_FUNC_TYPE SnmpUtilVarBindCpy(SnmpVarBind* pVbDst, SnmpVarBind* pVbSrc) {
    if (!pVbDst || !pVbSrc) return SNMPAPI_ERROR;
    // Name and value are gathered in a local, so the destination changes only once both copies
    // have succeeded. The final memcpy hands over their pointers; nothing is freed on that path.
    SnmpVarBind copy{};
    if (!SnmpUtilOidCpy(&copy.name, &pVbSrc->name)) return SNMPAPI_ERROR;
    if (!SnmpUtilAsnAnyCpy(&copy.value, &pVbSrc->value)) {
        SnmpUtilOidFree(&copy.name);
        return SNMPAPI_ERROR;
    }
    std::memcpy(pVbDst, &copy, sizeof copy);
    return SNMPAPI_NOERROR;
}

VOID SNMP_FUNC_TYPE SnmpUtilVarBindFree(SnmpVarBind* pVb) {
    if (!pVb) return;
    SnmpUtilOidFree(&pVb->name);
    SnmpUtilAsnAnyFree(&pVb->value);
}

SNMPAPI SNMP_FUNC_TYPE SnmpUtilVarBindListCpy(SnmpVarBindList* pVblDst, SnmpVarBindList* pVblSrc) {
    if (!pVblDst || !pVblSrc) return SNMPAPI_ERROR;
    pVblDst->list = nullptr;
    pVblDst->len = 0;
    if (pVblSrc->len == 0) return SNMPAPI_NOERROR;
    if (!pVblSrc->list) return SNMPAPI_ERROR;
    // With 32-byte bindings, 134217727 entries still fit in a 32-bit size and 134217728 are
    // refused.
    if (uint64_t(pVblSrc->len) * sizeof(SnmpVarBind) > 0xFFFFFFFFu) return allocationFailed();
    auto* list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(static_cast<UINT>(pVblSrc->len * sizeof(SnmpVarBind))));
    if (!list) return allocationFailed();
    for (UINT i = 0; i < pVblSrc->len; ++i) {
        if (!SnmpUtilVarBindCpy(&list[i], &pVblSrc->list[i])) {
            // Entry i released its own parts when it failed, so only the entries before it are
            // undone.
            for (UINT j = 0; j < i; ++j) SnmpUtilVarBindFree(&list[j]);
            SnmpUtilMemFree(list);
            return SNMPAPI_ERROR;
        }
    }
    pVblDst->list = list;
    pVblDst->len = pVblSrc->len;
    return SNMPAPI_NOERROR;
}

VOID SNMP_FUNC_TYPE SnmpUtilVarBindListFree(SnmpVarBindList* pVbl) {
    if (!pVbl) return;
    if (pVbl->list) {
        // The names and values go before the array that holds their pointers. The list record
        // itself stays with the caller.
        for (UINT i = 0; i < pVbl->len; ++i) SnmpUtilVarBindFree(&pVbl->list[i]);
    }
    SnmpUtilMemFree(pVbl->list);
    pVbl->list = nullptr;
    pVbl->len = 0;
}

DWORD SNMP_FUNC_TYPE SnmpSvcGetUptime() {
    // Milliseconds to hundredths, rounded down: 12345 ms gives 1234. The 32-bit result wraps to 0
    // after about 497 days.
    return static_cast<DWORD>((stor::platform::detail::tickMilliseconds() - startTick) / 10);
}
