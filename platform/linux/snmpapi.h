// The SNMP extension-agent interface: the value and binding records the SNMP service and an extension
// agent exchange, the constants of the protocol, the entry points an extension agent exports, and the
// snmpapi memory and object-identifier utilities. Linux only; included through platform/win32.h.
// Implemented in platform/linux/snmpapi.cpp.
//
// The records are laid out as the Windows service lays them out (members packed to 4 bytes), since the
// host and the extension agent are built apart: 32-bit and 64-bit layouts are pinned below.
//
// One allocator: memory from SnmpUtilMemAlloc / SnmpUtilMemReAlloc is released with SnmpUtilMemFree or
// the SnmpUtil*Free calls, whichever side of the library boundary allocated it.
#pragma once

#include <cstddef>

#include "platform/linux/wintypes.h"

#define SNMP_FUNC_TYPE WINAPI
#define SNMPAPI INT
#define SNMPAPI_NOERROR TRUE
#define SNMPAPI_ERROR FALSE

// Last errors of the utilities.
#define SNMP_MEM_ALLOC_ERROR 1

// ASN.1 classes and types.
#define ASN_UNIVERSAL 0x00
#define ASN_APPLICATION 0x40
#define ASN_CONTEXT 0x80
#define ASN_PRIVATE 0xC0
#define ASN_PRIMITIVE 0x00
#define ASN_CONSTRUCTOR 0x20

#define ASN_INTEGER (ASN_UNIVERSAL | ASN_PRIMITIVE | 0x02)
#define ASN_BITS (ASN_UNIVERSAL | ASN_PRIMITIVE | 0x03)
#define ASN_OCTETSTRING (ASN_UNIVERSAL | ASN_PRIMITIVE | 0x04)
#define ASN_NULL (ASN_UNIVERSAL | ASN_PRIMITIVE | 0x05)
#define ASN_OBJECTIDENTIFIER (ASN_UNIVERSAL | ASN_PRIMITIVE | 0x06)
#define ASN_INTEGER32 ASN_INTEGER
#define ASN_SEQUENCE (ASN_UNIVERSAL | ASN_CONSTRUCTOR | 0x10)
#define ASN_SEQUENCEOF ASN_SEQUENCE
#define ASN_IPADDRESS (ASN_APPLICATION | ASN_PRIMITIVE | 0x00)
#define ASN_COUNTER32 (ASN_APPLICATION | ASN_PRIMITIVE | 0x01)
#define ASN_GAUGE32 (ASN_APPLICATION | ASN_PRIMITIVE | 0x02)
#define ASN_TIMETICKS (ASN_APPLICATION | ASN_PRIMITIVE | 0x03)
#define ASN_OPAQUE (ASN_APPLICATION | ASN_PRIMITIVE | 0x04)
#define ASN_COUNTER64 (ASN_APPLICATION | ASN_PRIMITIVE | 0x06)
#define ASN_UNSIGNED32 (ASN_APPLICATION | ASN_PRIMITIVE | 0x07)

// Request (PDU) types.
#define SNMP_PDU_GET (ASN_CONTEXT | ASN_CONSTRUCTOR | 0x0)
#define SNMP_PDU_GETNEXT (ASN_CONTEXT | ASN_CONSTRUCTOR | 0x1)
#define SNMP_PDU_RESPONSE (ASN_CONTEXT | ASN_CONSTRUCTOR | 0x2)
#define SNMP_PDU_SET (ASN_CONTEXT | ASN_CONSTRUCTOR | 0x3)
#define SNMP_PDU_V1TRAP (ASN_CONTEXT | ASN_CONSTRUCTOR | 0x4)
#define SNMP_PDU_GETBULK (ASN_CONTEXT | ASN_CONSTRUCTOR | 0x5)

// Error statuses.
#define SNMP_ERRORSTATUS_NOERROR 0
#define SNMP_ERRORSTATUS_TOOBIG 1
#define SNMP_ERRORSTATUS_NOSUCHNAME 2
#define SNMP_ERRORSTATUS_BADVALUE 3
#define SNMP_ERRORSTATUS_READONLY 4
#define SNMP_ERRORSTATUS_GENERR 5
#define SNMP_ERRORSTATUS_NOACCESS 6
#define SNMP_ERRORSTATUS_WRONGTYPE 7
#define SNMP_ERRORSTATUS_WRONGLENGTH 8
#define SNMP_ERRORSTATUS_WRONGENCODING 9
#define SNMP_ERRORSTATUS_WRONGVALUE 10
#define SNMP_ERRORSTATUS_NOCREATION 11
#define SNMP_ERRORSTATUS_INCONSISTENTVALUE 12
#define SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE 13
#define SNMP_ERRORSTATUS_COMMITFAILED 14
#define SNMP_ERRORSTATUS_UNDOFAILED 15
#define SNMP_ERRORSTATUS_AUTHORIZATIONERROR 16
#define SNMP_ERRORSTATUS_NOTWRITABLE 17
#define SNMP_ERRORSTATUS_INCONSISTENTNAME 18

// Generic trap codes (SNMPv1).
#define SNMP_GENERICTRAP_COLDSTART 0
#define SNMP_GENERICTRAP_WARMSTART 1
#define SNMP_GENERICTRAP_LINKDOWN 2
#define SNMP_GENERICTRAP_LINKUP 3
#define SNMP_GENERICTRAP_AUTHFAILURE 4
#define SNMP_GENERICTRAP_EGPNEIGHLOSS 5
#define SNMP_GENERICTRAP_ENTERSPECIFIC 6

#pragma pack(push, 4)

struct AsnOctetString {
    BYTE* stream;
    UINT length;
    BOOL dynamic;  // TRUE when `stream` was allocated with SnmpUtilMemAlloc and is freed with the value
};

struct AsnObjectIdentifier {
    UINT idLength;
    UINT* ids;  // idLength 32-bit sub-identifiers
};

using AsnInteger32 = LONG;
using AsnInteger = AsnInteger32;
using AsnUnsigned32 = ULONG;
using AsnCounter32 = AsnUnsigned32;
using AsnCounter = AsnCounter32;
using AsnGauge32 = AsnUnsigned32;
using AsnGauge = AsnGauge32;
using AsnTimeticks = AsnUnsigned32;
using AsnCounter64 = ULARGE_INTEGER;
using AsnBits = AsnOctetString;
using AsnSequence = AsnOctetString;
using AsnImplicitSequence = AsnOctetString;
using AsnIPAddress = AsnOctetString;
using AsnNetworkAddress = AsnOctetString;
using AsnDisplayString = AsnOctetString;
using AsnOpaque = AsnOctetString;
using AsnObjectName = AsnObjectIdentifier;

struct AsnAny {
    BYTE asnType;  // one of the ASN_ types; says which member of asnValue holds the value
    union {
        AsnInteger32 number;
        AsnUnsigned32 unsigned32;
        AsnCounter64 counter64;
        AsnOctetString string;
        AsnBits bits;
        AsnObjectIdentifier object;
        AsnSequence sequence;
        AsnIPAddress address;
        AsnCounter32 counter;
        AsnGauge32 gauge;
        AsnTimeticks ticks;
        AsnOpaque arbitrary;
    } asnValue;
};
using AsnObjectSyntax = AsnAny;

struct SnmpVarBind {
    AsnObjectName name;
    AsnObjectSyntax value;
};

struct SnmpVarBindList {
    SnmpVarBind* list;
    UINT len;
};

#pragma pack(pop)

static_assert(sizeof(void*) == 8 || sizeof(void*) == 4);
static_assert(sizeof(AsnOctetString) == (sizeof(void*) == 8 ? 16 : 12));
static_assert(sizeof(AsnObjectIdentifier) == (sizeof(void*) == 8 ? 12 : 8));
static_assert(offsetof(AsnObjectIdentifier, ids) == 4);
static_assert(offsetof(AsnAny, asnValue) == 4);
static_assert(sizeof(AsnAny) == (sizeof(void*) == 8 ? 20 : 16));
static_assert(offsetof(SnmpVarBind, value) == sizeof(AsnObjectIdentifier));
static_assert(sizeof(SnmpVarBind) == (sizeof(void*) == 8 ? 32 : 24));
static_assert(sizeof(SnmpVarBindList) == (sizeof(void*) == 8 ? 12 : 8));

// The entry points an extension agent exports, and their pointer types (what GetProcAddress answers).
using PFNSNMPEXTENSIONINIT = BOOL(SNMP_FUNC_TYPE*)(DWORD dwUpTimeReference, HANDLE* phSubagentTrapEvent,
                                                   AsnObjectIdentifier* pFirstSupportedRegion);
using PFNSNMPEXTENSIONQUERY = BOOL(SNMP_FUNC_TYPE*)(BYTE bPduType, SnmpVarBindList* pVarBindList,
                                                    AsnInteger32* pErrorStatus, AsnInteger32* pErrorIndex);
using PFNSNMPEXTENSIONTRAP = BOOL(SNMP_FUNC_TYPE*)(AsnObjectIdentifier* pEnterpriseOid,
                                                   AsnInteger32* pGenericTrapId, AsnInteger32* pSpecificTrapId,
                                                   AsnTimeticks* pTimeStamp, SnmpVarBindList* pVarBindList);
using PFNSNMPEXTENSIONCLOSE = VOID(SNMP_FUNC_TYPE*)();

// snmpapi: memory. SnmpUtilMemAlloc answers zero-filled memory; SnmpUtilMemReAlloc keeps the contents and
// zero-fills what it adds (a null pointer allocates); SnmpUtilMemFree accepts a null pointer.
LPVOID SNMP_FUNC_TYPE SnmpUtilMemAlloc(UINT nBytes);
LPVOID SNMP_FUNC_TYPE SnmpUtilMemReAlloc(LPVOID pMem, UINT nBytes);
VOID SNMP_FUNC_TYPE SnmpUtilMemFree(LPVOID pMem);

// snmpapi: object identifiers. Copies allocate with SnmpUtilMemAlloc; the compares answer < 0, 0 or > 0.
SNMPAPI SNMP_FUNC_TYPE SnmpUtilOidCpy(AsnObjectIdentifier* pOidDst, AsnObjectIdentifier* pOidSrc);
SNMPAPI SNMP_FUNC_TYPE SnmpUtilOidAppend(AsnObjectIdentifier* pOidDst, AsnObjectIdentifier* pOidSrc);
SNMPAPI SNMP_FUNC_TYPE SnmpUtilOidCmp(AsnObjectIdentifier* pOid1, AsnObjectIdentifier* pOid2);
SNMPAPI SNMP_FUNC_TYPE SnmpUtilOidNCmp(AsnObjectIdentifier* pOid1, AsnObjectIdentifier* pOid2, UINT nSubIds);
VOID SNMP_FUNC_TYPE SnmpUtilOidFree(AsnObjectIdentifier* pOid);

// snmpapi: values and bindings.
SNMPAPI SNMP_FUNC_TYPE SnmpUtilOctetsCpy(AsnOctetString* pOctetsDst, AsnOctetString* pOctetsSrc);
VOID SNMP_FUNC_TYPE SnmpUtilOctetsFree(AsnOctetString* pOctets);
SNMPAPI SNMP_FUNC_TYPE SnmpUtilAsnAnyCpy(AsnAny* pAnyDst, AsnAny* pAnySrc);
VOID SNMP_FUNC_TYPE SnmpUtilAsnAnyFree(AsnAny* pAny);
SNMPAPI SNMP_FUNC_TYPE SnmpUtilVarBindCpy(SnmpVarBind* pVbDst, SnmpVarBind* pVbSrc);
VOID SNMP_FUNC_TYPE SnmpUtilVarBindFree(SnmpVarBind* pVb);
SNMPAPI SNMP_FUNC_TYPE SnmpUtilVarBindListCpy(SnmpVarBindList* pVblDst, SnmpVarBindList* pVblSrc);
VOID SNMP_FUNC_TYPE SnmpUtilVarBindListFree(SnmpVarBindList* pVbl);

// Hundredths of a second since the host process started.
DWORD SNMP_FUNC_TYPE SnmpSvcGetUptime();
