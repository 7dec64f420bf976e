// The miniport drivers of the Tarn family: a SCSI port whose "Driver" value names one of them is a Tarn
// controller.
#pragma once

#include <cstddef>

struct TarnDriverName {
    const char* name;    // the driver's service name
    size_t compareLength;  // characters compared (case-insensitively)
};

// The nine driver names, in the order they are compared.
constexpr size_t kTarnDriverNameCount = 9;
extern const TarnDriverName kTarnDriverNames[kTarnDriverNameCount];

// True when `value` equals an entry of the table over at most the entry's compare length, ignoring case;
// the compare stops at the end of the shorter text, so an entry shorter than its compare length matches
// only itself and an entry as long as its compare length matches every value that begins with it.
// A null value matches nothing.
bool isTarnDriverName(const char* value);
