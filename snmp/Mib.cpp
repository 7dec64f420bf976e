/*
 * Answers SNMP GET and GETNEXT from a fixed registration list and the rows of the latest build.
 * Both lookups test the name against the bounds, pick an entry by its prefix and hand over to the
 * scalar or table handler, which reads the value by index and copies it into the caller's binding.
 * When a handler has nothing to give, mibGetNext goes on to the following entry. rebuildMibRows
 * has to register the tables in kTables order, because an entry finds its table by position. No
 * lock is taken here, so a lookup must not overlap a rebuild of the same rows.
 */
#include "snmp/Mib.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>

namespace stor::snmp {

namespace {

using Name = std::vector<uint32_t>;

Name under(std::initializer_list<uint32_t> tail) {
    Name name(kViewIds, kViewIds + kViewLength);
    name.insert(name.end(), tail);
    return name;
}

// view.1 itself has no entry; it is the point from which mibGetNext starts for names that come
// before the view.
const Name& lowerBound() {
    static const Name name = under({1});
    return name;
}
const Name& upperBound() {
    static const Name name = under({6002, 1});
    return name;
}

// Compares the first n sub-identifiers as unsigned numbers; n never exceeds either length.
int compare(const Name& a, const Name& b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

enum class Kind { Scalar, Table };

// `ids` is the prefix a name must carry to belong to the entry: view.group.N for a scalar (11
// identifiers), view.T.1.1 for a table (12).
struct Entry {
    Name ids;
    Kind kind;
    uint32_t group;   // scalars: 100 or 2000
    uint32_t number;  // scalars: N; tables: T
    uint32_t columns; // tables
    size_t slot;      // scalars: index into MibRows::scalars; tables: index into MibRows::tables
};

// Keep the numbers ascending: mibGetNext takes the first entry that is not below the name. The
// column count is also the limit tableHandler checks before indexing a row, so it must equal the
// number of cells the table's builder appends.
const std::vector<MibTableShape> kTables = {
    {kTable200, 2},           {kAdapterTable, 16},           {kTable202, 4},
    {kAdapterType1024Table, 6}, {kAdapterType1280Table, 5},  {kAdapterType512Table, 5},
    {kAdapterType1to17Table, 5}, {kChannelTable, 12},        {kTable301, 3},
    {kDeviceTable, 11},       {kDeviceLocationTable, 11},    {kHardDriveTable, 9},
    {kEnclosureTable, 16},    {kTable412, 7},                {kTable499, 3},
    {kFanTable, 5},           {kPowerSupplyTable, 4},        {kTemperatureSensorTable, 5},
    {kEnclosureSlotTable, 5}, {kLogicalDriveTable, 14},      {kLogicalDriveChunkTable, 8},
    {kHotSpareTable, 4},
};

// The 28 entries in walk order.
const std::vector<Entry>& registration() {
    // Built by the first lookup; C++ makes concurrent first callers wait until it is complete.
    // view.2000.1 takes slot 5, right after the five agent-info scalars.
    static const std::vector<Entry> entries = [] {
        std::vector<Entry> list;
        for (uint32_t n = 1; n <= 5; ++n) list.push_back({under({kAgentInfoGroup, n}), Kind::Scalar, kAgentInfoGroup, n, 0, n - 1});
        for (size_t i = 0; i < kTables.size(); ++i) {
            list.push_back({under({kTables[i].number, 1, 1}), Kind::Table, 0, kTables[i].number, kTables[i].columns, i});
        }
        list.push_back({under({kGroup2000, 1}), Kind::Scalar, kGroup2000, 1, 0, 5});
        return list;
    }();
    return entries;
}

int scalarAnswer(const Entry& entry, const MibRows& rows, uint64_t column, MibVarBind& binding) {
    if (column != entry.number) return kMibWrongScalar;
    const std::optional<MibValue>& value = rows.scalars[entry.slot];
    if (!value) return kMibNoSuchName;
    binding.name = under({entry.group, entry.number, 0});
    binding.value = *value;
    return kMibFound;
}

// A scalar has the single instance 0, so GET accepts just view.group.N.0. GETNEXT answers it for
// the bare view.group.N; from view.100.1.0 the instance becomes 1, the column 2, which exceeds N =
// 1, and the walk leaves for view.100.2.
int scalarHandler(const Entry& entry, const MibRows& rows, MibVarBind& binding, bool next) {
    const Name& name = binding.name;
    const size_t prefix = kViewLength + 1;  // view.group
    if (!next) {
        if (name.size() != prefix + 2) return kMibNoSuchName;
        if (name[prefix] > entry.number || name[prefix + 1] != 0) return kMibNoSuchName;
        return scalarAnswer(entry, rows, name[prefix], binding);
    }
    uint64_t column = 1;
    uint64_t instance = 0;
    if (name.size() == prefix + 1) {
        column = name[prefix];
    } else if (name.size() >= prefix + 2) {
        column = name[prefix];
        // No instance follows 4294967295, so the step goes to the next column instead.
        if (name[prefix + 1] == std::numeric_limits<uint32_t>::max()) {
            column += 1;
        } else {
            instance = uint64_t{name[prefix + 1]} + 1;
        }
    }
    if (column > entry.number) return kMibNoSuchName;
    if (instance != 0) {
        column += 1;
        if (column > entry.number) return kMibNoSuchName;
    }
    return scalarAnswer(entry, rows, column, binding);
}

// GETNEXT walks down a column before moving to the next one. With 2 rows, column 3 row 2 leads to
// row 3, which does not exist, and so to column 4 row 1; after the last column the table is
// finished.
int tableHandler(const Entry& entry, const MibRows& rows, MibVarBind& binding, bool next) {
    const MibRows::Table* table = entry.slot < rows.tables.size() ? &rows.tables[entry.slot] : nullptr;
    const size_t rowCount = table ? table->rows.size() : 0;
    const Name& name = binding.name;
    const size_t prefix = entry.ids.size();  // view.T.1.1
    uint64_t column = 0;
    uint64_t row = 0;
    if (!next) {
        if (name.size() != prefix + 2) return kMibNoSuchName;
        column = name[prefix];
        row = name[prefix + 1];
        if (column < 1 || column > entry.columns || row < 1 || row > rowCount) return kMibNoSuchName;
    } else {
        if (name.size() == prefix) {
            column = 1;
            row = 1;
        } else if (name.size() == prefix + 1) {
            column = name[prefix];
            row = 1;
        } else {
            column = name[prefix];
            if (name[prefix + 1] == std::numeric_limits<uint32_t>::max()) {
                column += 1;
                row = 0;
            } else {
                row = uint64_t{name[prefix + 1]} + 1;
            }
        }
        if (column > entry.columns) return kMibNoSuchName;
        // Column 0 sorts before every cell, whatever row was asked, so the answer is the first
        // cell.
        if (column == 0) {
            column = 1;
            row = 1;
        }
        if (row == 0) row = 1;
        // An empty or unregistered table ends here. Together with the row check of GET this
        // ensures that `table` is not null when the cell is read below.
        if (rowCount == 0) return kMibNoSuchName;
        if (row > rowCount) {
            column += 1;
            row = 1;
            if (column > entry.columns) return kMibNoSuchName;
        }
    }
    binding.name = entry.ids;
    binding.name.push_back(static_cast<uint32_t>(column));
    binding.name.push_back(static_cast<uint32_t>(row));
    binding.value = table->rows[row - 1][column - 1];
    return kMibFound;
}

int handle(const Entry& entry, const MibRows& rows, MibVarBind& binding, bool next) {
    return entry.kind == Kind::Scalar ? scalarHandler(entry, rows, binding, next)
                                      : tableHandler(entry, rows, binding, next);
}

MibValue integer(int32_t value) {
    MibValue v;
    v.kind = kMibInteger;
    v.number = value;
    return v;
}

}  // namespace

MibRows::Table* MibRows::table(uint32_t number) {
    for (Table& t : tables) {
        if (t.number == number) return &t;
    }
    return nullptr;
}

const MibRows::Table* MibRows::table(uint32_t number) const {
    return const_cast<MibRows*>(this)->table(number);
}

const std::vector<MibTableShape>& registeredTables() { return kTables; }

int mibGet(const MibRows& rows, MibVarBind& binding) {
    const Name& name = binding.name;
    const size_t length = name.size();
    const Name& lower = lowerBound();
    const Name& upper = upperBound();
    // A name shorter than view.1 cannot match an entry, but is still placed against the bounds:
    // 1.3.6.1.5 is above the upper one, while 1.3.6 is a prefix of both and gives kMibNoSuchName.
    if (length < lower.size()) {
        if (compare(name, lower, length) < 0) return kMibBelowLowerBound;
        if (compare(name, upper, length) > 0) return kMibAboveUpperBound;
        return kMibNoSuchName;
    }
    if (compare(name, lower, lower.size()) < 0) return kMibBelowLowerBound;
    if (compare(name, upper, std::min(length, upper.size())) > 0) return kMibAboveUpperBound;
    for (const Entry& entry : registration()) {
        if (length >= entry.ids.size() && compare(name, entry.ids, entry.ids.size()) == 0) {
            return handle(entry, rows, binding, false);
        }
    }
    return kMibNoSuchName;
}

// The name is overwritten as the walk moves from entry to entry, even if nothing is found in the
// end. A caller that needs the name it asked for must keep a copy.
int mibGetNext(const MibRows& rows, MibVarBind& binding) {
    Name& name = binding.name;
    const Name& lower = lowerBound();
    const Name& upper = upperBound();
    const int belowLower = compare(name, lower, std::min(name.size(), lower.size()));
    if (belowLower < 0 || (belowLower == 0 && name.size() < lower.size())) name = lower;
    if (compare(name, upper, std::min(name.size(), upper.size())) > 0) return kMibAboveUpperBound;
    for (const Entry& entry : registration()) {
        const size_t d = std::min(entry.ids.size(), name.size());
        const int order = compare(name, entry.ids, d);
        if (order > 0) continue;
        // A name before the entry, or one that stops short of its full prefix, starts at the
        // entry's beginning: view.201 becomes view.201.1.1. A name already inside the entry is
        // left for the handler to advance.
        if (order < 0 || d < entry.ids.size()) name = entry.ids;
        if (handle(entry, rows, binding, true) == kMibFound) return kMibFound;
    }
    return kMibAboveUpperBound;
}

void freeMibRows(MibRows& rows) {
    rows.tables.clear();
    rows.tables.shrink_to_fit();
    for (auto& scalar : rows.scalars) scalar.reset();
}

std::string mibNotice(time_t now) {
    struct tm local {};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return "Copyright (c) " + std::to_string(local.tm_year + 1900) + " Corvane";
}

bool rebuildMibRows(MibRows& rows, const AgentCache& cache, time_t loadTime, time_t now) {
    freeMibRows(rows);
    // The builders can only raise this value, so without the reset an adapter that has recovered
    // would go on counting as the worst.
    rows.overallStatus = 1;
    try {
        // All tables must exist before the builders run: they dereference rows.table() unchecked
        // and hold references into this vector, which a later push_back could invalidate.
        for (const MibTableShape& shape : kTables) rows.tables.push_back({shape.number, shape.columns, {}});
        buildMibTables(rows, cache);
        // A clock set back before loadTime gives 0 rather than a negative count.
        const int64_t uptime = std::clamp<int64_t>(static_cast<int64_t>(now) - static_cast<int64_t>(loadTime), 0,
                                                   std::numeric_limits<int32_t>::max());
        rows.scalars[0] = integer(1);
        rows.scalars[1] = integer(2);
        rows.scalars[2] = integer(static_cast<int32_t>(uptime));
        MibValue notice;
        notice.kind = kMibText;
        notice.text = mibNotice(now);
        rows.scalars[3] = notice;
        // Read after buildMibTables, which has by then raised it to the worst adapter status.
        rows.scalars[4] = integer(rows.overallStatus);
        rows.scalars[5] = integer(0);
    } catch (const std::bad_alloc&) {
        freeMibRows(rows);
        return false;
    }
    return true;
}

}  // namespace stor::snmp
