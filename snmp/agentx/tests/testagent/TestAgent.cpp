// A small extension agent for the host's tests, with the SNMP service's interface and nothing else.
// View 1.3.6.1.4.1.32473.99.1 (V):
//   V.1.0 INTEGER 42, V.2.0 OCTET STRING "test agent", V.3.0 OBJECT IDENTIFIER 1.3.6.1.4.1.32473.99,
//   V.4.0 Counter32 7, V.5.0 Gauge32 8, V.6.0 TimeTicks 900, V.7.0 IpAddress 127.0.0.1;
//   V.8.0 answers genErr to GET and is passed over by GETNEXT;
//   the table V.10.1.C.R: three rows, column 1 the row number, column 2 the text "row R";
//   GET V.20.N.0 (N 1 to 5) queues N enterprise-specific traps 1..N (bindings V.1.0 = k, V.2.0 = "trap k")
//   and answers N; GET V.21.0 queues a warmStart trap; GETNEXT passes over both;
//   GETNEXT of any name from V.30 on answers V.30.0, so a host must catch an answer that does not move on;
//   GETNEXT past the table answers 1.3.6.1.4.1.32473.99.2, outside the view.
// Environment: SNMP_TESTAGENT_REFUSE=1 makes the initialisation fail; SNMP_TESTAGENT_CLOSED names a file
// that SnmpExtensionClose writes "closed" to.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32.h"

// Plays an extension agent with fixed data and scripted misbehaviour. SnmpExtensionInit hands out
// the view and the trap event. SnmpExtensionQuery passes each binding to answer, which rewrites it
// in place and, for a few GETs, puts traps in a queue and sets the event. SnmpExtensionTrap then
// takes one trap from that queue per call until it returns FALSE. The queue is shared between
// queries and trap collection, so both reach it under trapLock.
#define TESTAGENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const UINT kView[] = {1, 3, 6, 1, 4, 1, 32473, 99, 1};
constexpr UINT kViewLength = 9;
constexpr UINT kRows = 3;

// The number goes into the bindings of enterprise-specific traps; a warmStart trap carries it
// unused.
struct PendingTrap {
    AsnInteger32 generic;
    AsnInteger32 specific;
    int number;
};

// Tick count that trap time stamps are measured from. The difference is in milliseconds and is
// divided by 10, so 2500 ms after the reference gives 250 hundredths.
DWORD uptimeReference = 0;
// Auto-reset, so one successful wait clears it. One set can stand for several traps, and the
// receiver has to drain the queue after each wake-up.
HANDLE trapEvent = nullptr;
std::mutex trapLock;
std::deque<PendingTrap> traps;

using Ids = std::vector<UINT>;

Ids inView(std::initializer_list<UINT> tail) {
    Ids ids(kView, kView + kViewLength);
    ids.insert(ids.end(), tail);
    return ids;
}

// Orders names number by number, and a name sorts before its own extensions: V.8 comes before
// V.8.0, and V.8.0 before V.10.
int compare(const Ids& a, const Ids& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Frees the old name before copying the new one, so ids must not point into the binding's own
// name.
void setName(SnmpVarBind& binding, const Ids& ids) {
    SnmpUtilOidFree(&binding.name);
    AsnObjectIdentifier name{static_cast<UINT>(ids.size()), const_cast<UINT*>(ids.data())};
    SnmpUtilOidCpy(&binding.name, &name);
}

// Every 32-bit type goes through the number member, counters and time ticks included. The old
// value must be freed while asnType still describes it, because the type tells the free which
// storage to release.
void setInteger(AsnAny& value, BYTE type, AsnInteger32 number) {
    SnmpUtilAsnAnyFree(&value);
    value.asnType = type;
    value.asnValue.number = number;
}

void setOctets(AsnAny& value, BYTE type, const std::string& bytes) {
    SnmpUtilAsnAnyFree(&value);
    value.asnType = type;
    AsnOctetString octets{};
    octets.length = static_cast<UINT>(bytes.size());
    // An empty text still gets one byte, so the stream is a real allocation that can be freed like
    // the others.
    octets.stream = static_cast<BYTE*>(SnmpUtilMemAlloc(octets.length ? octets.length : 1));
    std::memcpy(octets.stream, bytes.data(), bytes.size());
    // Marks the stream as allocated, so that freeing the value releases it too.
    octets.dynamic = TRUE;
    value.asnValue.string = octets;
}

void setOid(AsnAny& value, const Ids& ids) {
    SnmpUtilAsnAnyFree(&value);
    value.asnType = ASN_OBJECTIDENTIFIER;
    AsnObjectIdentifier from{static_cast<UINT>(ids.size()), const_cast<UINT*>(ids.data())};
    AsnObjectIdentifier copy{};
    SnmpUtilOidCpy(&copy, &from);
    value.asnValue.object = copy;
}

// The ordered objects GETNEXT walks: the scalars that answer and the table, column by column.
std::vector<Ids> walkOrder() {
    // Must stay in ascending order, because answer takes the first entry greater than the asked
    // name. It holds 7 scalars and 6 table cells; V.8, V.20 and V.21 are absent, which is how
    // GETNEXT passes over them.
    std::vector<Ids> order;
    for (UINT scalar = 1; scalar <= 7; ++scalar) order.push_back(inView({scalar, 0}));
    for (UINT column = 1; column <= 2; ++column)
        for (UINT row = 1; row <= kRows; ++row) order.push_back(inView({10, 1, column, row}));
    return order;
}

// A count of 3 with the enterprise-specific type queues specific numbers 1, 2 and 3; other generic
// types get specific number 0. The event is set once for the whole batch, after the lock is
// released, so a woken thread finds every trap queued.
void queueTraps(AsnInteger32 generic, int count) {
    {
        std::lock_guard guard(trapLock);
        for (int k = 1; k <= count; ++k) traps.push_back({generic, generic == 6 ? k : 0, k});
    }
    SetEvent(trapEvent);
}

// The value of an existing name into `binding`; SNMP_ERRORSTATUS_NOSUCHNAME when there is none.
AsnInteger32 answer(const Ids& name, SnmpVarBind& binding, bool next) {
    // The name whose value is returned: the asked one for GET, replaced below by its successor for
    // GETNEXT.
    Ids at = name;
    if (compare(name, inView({8, 0})) == 0 && !next) return SNMP_ERRORSTATUS_GENERR;
    // Matches V.20.N.0. The length test comes first and keeps the indexing in range: with 12
    // numbers, N is at index 10 and the closing 0 at index 11.
    if (name.size() == kViewLength + 3 && compare(Ids(name.begin(), name.begin() + kViewLength + 1), inView({20})) == 0 &&
        name[kViewLength + 2] == 0 && !next) {
        UINT count = name[kViewLength + 1];
        if (count < 1 || count > 5) return SNMP_ERRORSTATUS_NOSUCHNAME;
        queueTraps(SNMP_GENERICTRAP_ENTERSPECIFIC, static_cast<int>(count));
        setName(binding, name);
        setInteger(binding.value, ASN_INTEGER, static_cast<AsnInteger32>(count));
        return SNMP_ERRORSTATUS_NOERROR;
    }
    if (compare(name, inView({21, 0})) == 0 && !next) {
        queueTraps(SNMP_GENERICTRAP_WARMSTART, 1);
        setName(binding, name);
        setInteger(binding.value, ASN_INTEGER, 1);
        return SNMP_ERRORSTATUS_NOERROR;
    }
    if (next) {
        // V.30, V.30.0 and anything beyond get the same answer, so asking for the successor of
        // V.30.0 returns V.30.0 again.
        if (compare(name, inView({30})) >= 0) {
            at = inView({30, 0});
        } else {
            bool found = false;
            // The asked name need not exist: V.7.5 and V.8.0 both lead to V.10.1.1.1, the first
            // cell of the table.
            for (const Ids& candidate : walkOrder()) {
                if (compare(candidate, name) > 0) {
                    at = candidate;
                    found = true;
                    break;
                }
            }
            if (!found) {
                // Changes the last number of a copy of the view from 1 to 2, giving a name just
                // past the view with a null value and no error status.
                Ids end(kView, kView + kViewLength);
                end.back() = 2;
                setName(binding, end);
                setInteger(binding.value, ASN_NULL, 0);
                return SNMP_ERRORSTATUS_NOERROR;
            }
        }
    }
    setName(binding, at);
    if (compare(at, inView({30, 0})) == 0) {
        setInteger(binding.value, ASN_INTEGER, 30);
        return SNMP_ERRORSTATUS_NOERROR;
    }
    // A scalar has 11 numbers and ends in 0, with its own number at index 9. Numbers without a
    // case fall through to the no-such-name return.
    if (at.size() == kViewLength + 2 && at.back() == 0) {
        switch (at[kViewLength]) {
        case 1: setInteger(binding.value, ASN_INTEGER, 42); return SNMP_ERRORSTATUS_NOERROR;
        case 2: setOctets(binding.value, ASN_OCTETSTRING, "test agent"); return SNMP_ERRORSTATUS_NOERROR;
        case 3: setOid(binding.value, {1, 3, 6, 1, 4, 1, 32473, 99}); return SNMP_ERRORSTATUS_NOERROR;
        case 4: setInteger(binding.value, ASN_COUNTER32, 7); return SNMP_ERRORSTATUS_NOERROR;
        case 5: setInteger(binding.value, ASN_GAUGE32, 8); return SNMP_ERRORSTATUS_NOERROR;
        case 6: setInteger(binding.value, ASN_TIMETICKS, 900); return SNMP_ERRORSTATUS_NOERROR;
        // The length is given because the bytes contain zeros; without it the string would end
        // after the first byte.
        case 7: setOctets(binding.value, ASN_IPADDRESS, std::string("\x7f\x00\x00\x01", 4)); return SNMP_ERRORSTATUS_NOERROR;
        default: break;
        }
    }
    // A cell has 13 numbers, V.10.1.C.R, with the column at index 11 and the row at index 12.
    // V.10.1.2.3 therefore answers "row 3".
    if (at.size() == kViewLength + 4 && compare(Ids(at.begin(), at.begin() + kViewLength + 2), inView({10, 1})) == 0) {
        UINT column = at[kViewLength + 2], row = at[kViewLength + 3];
        if (row >= 1 && row <= kRows) {
            if (column == 1) {
                setInteger(binding.value, ASN_INTEGER, static_cast<AsnInteger32>(row));
                return SNMP_ERRORSTATUS_NOERROR;
            }
            if (column == 2) {
                setOctets(binding.value, ASN_OCTETSTRING, "row " + std::to_string(row));
                return SNMP_ERRORSTATUS_NOERROR;
            }
        }
    }
    return SNMP_ERRORSTATUS_NOSUCHNAME;
}

}  // namespace

TESTAGENT_EXPORT BOOL SNMP_FUNC_TYPE SnmpExtensionInit(DWORD dwUpTimeReference, HANDLE* phSubagentTrapEvent,
                                                       AsnObjectIdentifier* pFirstSupportedRegion) {
    const char* refuse = std::getenv("SNMP_TESTAGENT_REFUSE");
    // Refuses before the event exists, so a failed initialisation leaves nothing to release.
    if (refuse && std::strcmp(refuse, "1") == 0) return FALSE;
    uptimeReference = dwUpTimeReference;
    trapEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    *phSubagentTrapEvent = trapEvent;
    // The region points at the agent's static array, so the caller may read it but must not free
    // it.
    pFirstSupportedRegion->idLength = kViewLength;
    pFirstSupportedRegion->ids = const_cast<UINT*>(kView);
    return TRUE;
}

// Returns TRUE even when a binding fails; the failure travels in the error status and the index,
// which counts from 1.
TESTAGENT_EXPORT BOOL SNMP_FUNC_TYPE SnmpExtensionQuery(BYTE bPduType, SnmpVarBindList* pVarBindList,
                                                        AsnInteger32* pErrorStatus, AsnInteger32* pErrorIndex) {
    *pErrorStatus = SNMP_ERRORSTATUS_NOERROR;
    *pErrorIndex = 0;
    for (UINT i = 0; i < pVarBindList->len; ++i) {
        SnmpVarBind& binding = pVarBindList->list[i];
        AsnObjectIdentifier asked = binding.name;
        // A copy is needed because answer frees the binding's name while still working with the
        // asked one.
        Ids name(asked.ids, asked.ids + asked.idLength);
        // Stays in place for any request other than GET and GETNEXT, and the binding is then left
        // as it came.
        AsnInteger32 status = SNMP_ERRORSTATUS_READONLY;
        if (bPduType == SNMP_PDU_GET || bPduType == SNMP_PDU_GETNEXT)
            status = answer(name, binding, bPduType == SNMP_PDU_GETNEXT);
        if (status != SNMP_ERRORSTATUS_NOERROR) {
            *pErrorStatus = status;
            *pErrorIndex = static_cast<AsnInteger32>(i + 1);
        }
    }
    return TRUE;
}

TESTAGENT_EXPORT BOOL SNMP_FUNC_TYPE SnmpExtensionTrap(AsnObjectIdentifier* pEnterpriseOid,
                                                       AsnInteger32* pGenericTrapId, AsnInteger32* pSpecificTrapId,
                                                       AsnTimeticks* pTimeStamp, SnmpVarBindList* pVarBindList) {
    PendingTrap trap{};
    {
        // Held only while the trap is copied out, so the bindings are built without blocking a
        // query that queues more.
        std::lock_guard guard(trapLock);
        if (traps.empty()) return FALSE;
        trap = traps.front();
        traps.pop_front();
    }
    pEnterpriseOid->idLength = kViewLength;
    pEnterpriseOid->ids = const_cast<UINT*>(kView);
    *pGenericTrapId = trap.generic;
    *pSpecificTrapId = trap.specific;
    *pTimeStamp = (GetTickCount() - uptimeReference) / 10;
    pVarBindList->list = nullptr;
    pVarBindList->len = 0;
    // Trap 2 carries V.1.0 = 2 and V.2.0 = "trap 2"; a warmStart trap leaves with the empty list
    // set above.
    if (trap.generic == SNMP_GENERICTRAP_ENTERSPECIFIC) {
        pVarBindList->list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(2 * sizeof(SnmpVarBind)));
        pVarBindList->len = 2;
        setName(pVarBindList->list[0], inView({1, 0}));
        setInteger(pVarBindList->list[0].value, ASN_INTEGER, trap.number);
        setName(pVarBindList->list[1], inView({2, 0}));
        setOctets(pVarBindList->list[1].value, ASN_OCTETSTRING, "trap " + std::to_string(trap.number));
    }
    return TRUE;
}

TESTAGENT_EXPORT VOID SNMP_FUNC_TYPE SnmpExtensionClose() {
    // The file lets a test see that the close was really called, even after the library is
    // unloaded.
    if (const char* path = std::getenv("SNMP_TESTAGENT_CLOSED")) {
        if (FILE* file = std::fopen(path, "w")) {
            std::fputs("closed", file);
            std::fclose(file);
        }
    }
    CloseHandle(trapEvent);
    trapEvent = nullptr;
    std::lock_guard guard(trapLock);
    traps.clear();
}
