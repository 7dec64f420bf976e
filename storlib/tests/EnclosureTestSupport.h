// Helpers of the enclosure, lock and store tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "storlib/Buffer.h"
#include "storlib/Debug.h"
#include "storlib/tests/TestSupport.h"

namespace encltest {

inline Buffer toBuffer(const std::vector<uint8_t>& bytes) { return Buffer(uint32_t(bytes.size()), bytes.data()); }

// Sets the debug mask for one scope and puts the old one back.
using MaskScope = DebugMaskScope;

}  // namespace encltest
