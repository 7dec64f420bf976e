// The MIB pyx-snmp answers: its registration table (six scalars and 22 tables in walk order), GET and
// GETNEXT over it, and the rows built from the agent cache.
//
// Rows are rebuilt as a whole from each new cache and do not change between builds. A table's rows are
// numbered 1, 2, ... without gaps, so a lookup finds row r by position: a GET or GETNEXT costs the same on
// row 1 and on row 10,000. Every name and value a lookup answers is a copy in the caller's MibVarBind.
//
// Names come off the network: every comparison runs over the shorter of the two names, and the GETNEXT
// arithmetic is done in 64 bits, so an answer is always strictly greater than the name asked.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "snmp/AgentCache.h"
#include "snmp/MibIdentifiers.h"

namespace stor::snmp {

// Kinds of a value: 1 and 4 are integers, 2 and 5 texts, 3 an object identifier; 0 no value yet.
inline constexpr uint32_t kMibNoValue = 0;
inline constexpr uint32_t kMibInteger = 1;
inline constexpr uint32_t kMibText = 2;
inline constexpr uint32_t kMibObjectId = 3;
inline constexpr uint32_t kMibInteger2 = 4;
inline constexpr uint32_t kMibCellText = 5;

// One cell or scalar. Kept small: a build of 10,000 drives holds half a million of them.
struct MibValue {
    uint32_t kind = kMibNoValue;
    int32_t number = 0;
    std::string text;  // texts: the bytes answered, without a terminating NUL
};

// One variable binding: its name and, once a lookup answered, its value.
struct MibVarBind {
    std::vector<uint32_t> name;
    MibValue value;
    std::vector<uint32_t> oid;  // the value of kind 3
};

// Results of the lookups.
inline constexpr int kMibFound = 1;
inline constexpr int kMibBelowLowerBound = 2;    // GET only
inline constexpr int kMibAboveUpperBound = 3;    // GET; GETNEXT: nothing follows in the MIB
inline constexpr int kMibNoSuchName = 4;
inline constexpr int kMibWrongScalar = 98;       // a scalar handler asked for another scalar's number

using MibRow = std::vector<MibValue>;  // column c is element c - 1

// Everything one build produced.
struct MibRows {
    struct Table {
        uint32_t number = 0;
        uint32_t columns = 0;
        std::vector<MibRow> rows;  // row r is element r - 1
    };
    std::vector<Table> tables;     // the 22 registered tables, in walk order
    // view.100.1 .. view.100.5, then view.2000.1; absent before the first build and after a failed one.
    std::optional<MibValue> scalars[6];
    int32_t overallStatus = 1;

    Table* table(uint32_t number);
    const Table* table(uint32_t number) const;
};

// The registered tables in walk order with their column counts.
struct MibTableShape {
    uint32_t number;
    uint32_t columns;
};
const std::vector<MibTableShape>& registeredTables();

// GET and GETNEXT: the binding's name is replaced by the name answered and its value set. The caller holds
// whatever guards `rows`.
int mibGet(const MibRows& rows, MibVarBind& binding);
int mibGetNext(const MibRows& rows, MibVarBind& binding);

// Frees every row and scalar.
void freeMibRows(MibRows& rows);
// Frees the rows and builds them from the cache: the tables, then the scalars (the uptime counts seconds
// from `loadTime` to `now`, never below 0; the notice names the year of `now`). False when memory ran out;
// the rows are then empty.
bool rebuildMibRows(MibRows& rows, const AgentCache& cache, time_t loadTime, time_t now);
// The notice of view.100.4 for the calendar year of `now`.
std::string mibNotice(time_t now);

// The table builders (MibTables.cpp): fill `rows`' tables from the cache and raise rows.overallStatus.
void buildMibTables(MibRows& rows, const AgentCache& cache);

}  // namespace stor::snmp
