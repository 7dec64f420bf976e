#include "tarn/TarnDriverNames.h"

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// strnicmp: equal over the first n characters, or up to the end of both texts when that comes first.
bool equalIgnoringCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
        if (a[i] == '\0') return true;
    }
    return true;
}

}  // namespace

// Seven names compared over 8 characters (the two of seven letters therefore match only themselves) and
// two over 7 (matching every driver whose name begins with them).
const TarnDriverName kTarnDriverNames[kTarnDriverNameCount] = {
    {"tarnraid", 8}, {"tarnsata", 8}, {"tarnsas", 8}, {"tarnscsi", 8}, {"tarnhost", 8},
    {"tarnultr", 8}, {"tarnmpt", 8},  {"tarnhba", 7}, {"tarnide", 7},
};

bool isTarnDriverName(const char* value) {
    if (value == nullptr) return false;
    for (const TarnDriverName& entry : kTarnDriverNames) {
        if (equalIgnoringCase(value, entry.name, entry.compareLength)) return true;
    }
    return false;
}
