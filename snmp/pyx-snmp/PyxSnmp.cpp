// pyx-snmp: the SNMP extension agent the SNMP service loads. Its exports are the extension-agent
// interface; the work is in snmp/Extension.cpp.
#include "platform/win32.h"
#include "snmp/Extension.h"

#ifdef _WIN32
#define PYX_EXPORT extern "C"  // exported by name through pyx-snmp.def
#else
#define PYX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

PYX_EXPORT BOOL WINAPI SnmpExtensionInit(DWORD dwUpTimeReference, HANDLE* phSubagentTrapEvent,
                                         AsnObjectIdentifier* pFirstSupportedRegion) {
    return stor::snmp::extensionInit(dwUpTimeReference, phSubagentTrapEvent, pFirstSupportedRegion);
}

PYX_EXPORT BOOL WINAPI SnmpExtensionQuery(BYTE bPduType, SnmpVarBindList* pVarBindList, AsnInteger32* pErrorStatus,
                                          AsnInteger32* pErrorIndex) {
    return stor::snmp::extensionQuery(bPduType, pVarBindList, pErrorStatus, pErrorIndex);
}

PYX_EXPORT BOOL WINAPI SnmpExtensionTrap(AsnObjectIdentifier* pEnterpriseOid, AsnInteger32* pGenericTrapId,
                                         AsnInteger32* pSpecificTrapId, AsnTimeticks* pTimeStamp,
                                         SnmpVarBindList* pVarBindList) {
    return stor::snmp::extensionTrap(pEnterpriseOid, pGenericTrapId, pSpecificTrapId, pTimeStamp, pVarBindList);
}

// Called by the SNMP service before it unloads the agent: stops the refresh thread and frees everything.
PYX_EXPORT VOID WINAPI SnmpExtensionClose() { stor::snmp::extensionClose(); }

// No wait on a thread ever happens here: the detach frees the state only when the refresh thread has
// ended, and otherwise only asks it to stop.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) stor::snmp::extensionProcessDetach();
    return TRUE;
}
STOR_DLL_ENTRY_POINT(DllMain)
